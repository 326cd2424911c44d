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

/* A JPEG with a restart marker after every MCU row, cut at those markers:
 * the bytes up to the scan's data, then one entropy-coded segment per row.
 * Segments are byte-aligned and start with fresh DC predictions, so a row's
 * segment can be swapped for the same row's from another JPEG made with the
 * same tables. */
struct rows {
	unsigned char *jpeg;
	size_t header_size;
	size_t count, capacity;
	size_t *start, *end; /* of each row's segment in jpeg */
};

static void free_rows(struct rows *r)
{
	free(r->jpeg), free(r->start), free(r->end);
	memset(r, 0, sizeof(*r));
}

static void add_row(struct rows *r, size_t start, size_t end)
{
	if (r->count == r->capacity) {
		r->capacity = r->capacity ? 2 * r->capacity : 64;
		r->start = realloc(r->start, r->capacity * sizeof(size_t));
		r->end = realloc(r->end, r->capacity * sizeof(size_t));
	}
	r->start[r->count] = start, r->end[r->count] = end, r->count++;
}

static void encode_rows(const uint8_t *yuyv, unsigned width, unsigned height, struct rows *r)
{
	unsigned long size = 0;
	size_t i = 2, row_start = 0;

	free_rows(r);
	encode_plain(yuyv, width, height, &r->jpeg, &size);
	while (i + 4 <= size && !(r->jpeg[i] == 0xff && r->jpeg[i + 1] == 0xda))
		i += 2 + ((size_t)r->jpeg[i + 2] << 8 | r->jpeg[i + 3]); /* the header's segments */
	r->header_size = row_start = i + 2 + ((size_t)r->jpeg[i + 2] << 8 | r->jpeg[i + 3]);
	for (i = row_start; i + 1 < size; i++) {
		const uint8_t marker = r->jpeg[i + 1];
		if (r->jpeg[i] != 0xff || !((marker >= 0xd0 && marker <= 0xd7) || marker == 0xd9))
			continue;
		add_row(r, row_start, i);
		row_start = i + 2;
		if (marker == 0xd9)
			break;
	}
}

/* Rows of 8 pixels (a 4:2:2 MCU's height) that change from frame to frame:
 * the frame number's and the moving box's. */
static int row_changes(unsigned row, unsigned height)
{
	const unsigned top = row * 8, bottom = top + 8;
	return top < 16 || (bottom > height / 2 - 16 && top < height / 2 + 16);
}

size_t encode_mjpeg(const uint8_t *yuyv, unsigned width, unsigned height,
		    const struct mjpeg_quirks *quirks, uint8_t *out, size_t capacity)
{
	/* Encoding a whole frame takes a tenth of a second under the guest's
	 * emulated CPU: the rows that never change are encoded once per size. */
	static struct rows still, moving;
	static unsigned still_width, still_height;
	const size_t row_bytes = (size_t)width * 2 * 8;
	unsigned n_moving = 0;
	uint8_t *changing = malloc(row_bytes * (height / 8));
	uint8_t *jpeg;
	size_t size = 0, written;

	if (still_width != width || still_height != height) {
		encode_rows(yuyv, width, height, &still);
		still_width = width, still_height = height;
	}
	for (unsigned row = 0; row < height / 8; row++)
		if (row_changes(row, height))
			memcpy(changing + row_bytes * n_moving++, yuyv + row_bytes * row, row_bytes);
	encode_rows(changing, width, n_moving * 8, &moving);
	free(changing);
	/* Every row's segment comes from one of the two, and a marker follows it. */
	jpeg = malloc(still.header_size + still.end[still.count - 1] + moving.end[moving.count - 1] +
		      2 * still.count);
	memcpy(jpeg, still.jpeg, still.header_size);
	size = still.header_size;
	for (unsigned row = 0, m = 0; row < still.count; row++) {
		const struct rows *from = row_changes(row, height) && m < moving.count ? &moving : &still;
		const size_t k = from == &moving ? m++ : row;
		memcpy(jpeg + size, from->jpeg + from->start[k], from->end[k] - from->start[k]);
		size += from->end[k] - from->start[k];
		jpeg[size++] = 0xff;
		jpeg[size++] = row + 1 < still.count ? 0xd0 + row % 8 : 0xd9;
	}
	written = apply_quirks(jpeg, size, quirks, out, capacity);
	free(jpeg);
	return written;
}
