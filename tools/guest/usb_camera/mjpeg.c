#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include "camera.h"

static size_t encode_plain(const uint8_t *yuyv, unsigned width, unsigned height,
			   unsigned char **jpeg, unsigned long *size)
{
	struct jpeg_compress_struct c;
	struct jpeg_error_mgr error;
	JSAMPLE *row = malloc((size_t)width * 3);

	c.err = jpeg_std_error(&error);
	jpeg_create_compress(&c);
	jpeg_mem_dest(&c, jpeg, size);
	c.image_width = width;
	c.image_height = height;
	c.input_components = 3;
	c.in_color_space = JCS_YCbCr;
	jpeg_set_defaults(&c);
	jpeg_set_colorspace(&c, JCS_YCbCr);
	c.comp_info[0].h_samp_factor = 2; /* 4:2:2, as webcams send */
	c.comp_info[0].v_samp_factor = 1;
	c.restart_in_rows = 1;
	jpeg_set_quality(&c, 90, TRUE);
	jpeg_start_compress(&c, TRUE);
	while (c.next_scanline < height) {
		const uint8_t *in = yuyv + (size_t)c.next_scanline * width * 2;
		for (unsigned x = 0; x < width; x += 2, in += 4) {
			JSAMPLE *p = row + x * 3;
			p[0] = in[0], p[1] = in[1], p[2] = in[3];
			p[3] = in[2], p[4] = in[1], p[5] = in[3];
		}
		jpeg_write_scanlines(&c, &row, 1);
	}
	jpeg_finish_compress(&c);
	jpeg_destroy_compress(&c);
	free(row);
	return *size;
}

/* Copies the JPEG with the quirks applied; returns 0 when out runs short. */
static size_t apply_quirks(const uint8_t *in, size_t size, const struct mjpeg_quirks *q,
			   uint8_t *out, size_t capacity)
{
	size_t n = 0, i = 0;

#define PUT(byte) do { if (n == capacity) return 0; out[n++] = (byte); } while (0)
	while (i < size) {
		if (in[i] == 0xff && i + 1 < size && in[i + 1] != 0 && in[i + 1] != 0xff) {
			const uint8_t marker = in[i + 1];
			const int standalone = marker == 0xd8 || marker == 0xd9 ||
					       (marker >= 0xd0 && marker <= 0xd7);
			const size_t length = standalone || i + 3 >= size
						      ? 2 : 2 + ((size_t)in[i + 2] << 8 | in[i + 3]);
			if (marker >= 0xd0 && marker <= 0xd7)
				for (unsigned k = 0; k < q->stray_bytes; k++)
					PUT(0x5a);
			if (!(marker == 0xc4 && q->no_huffman_tables))
				for (size_t k = 0; k < length && i + k < size; k++)
					PUT(in[i + k]);
			i += length;
			continue;
		}
		PUT(in[i]);
		i++;
	}
	for (unsigned k = 0; k < q->zero_padding; k++)
		PUT(0);
#undef PUT
	return n;
}

size_t encode_mjpeg(const uint8_t *yuyv, unsigned width, unsigned height,
		    const struct mjpeg_quirks *quirks, uint8_t *out, size_t capacity)
{
	unsigned char *jpeg = NULL;
	unsigned long size = 0;
	size_t written;

	encode_plain(yuyv, width, height, &jpeg, &size);
	written = apply_quirks(jpeg, size, quirks, out, capacity);
	free(jpeg);
	return written;
}
