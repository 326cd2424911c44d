#include <string.h>

#include "camera.h"

static const uint8_t bars[8][3] = { /* 75% colour bars, Y Cb Cr */
	{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
	{84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
static const uint8_t white[3] = {235, 128, 128}, black[3] = {16, 128, 128};

static void fill(uint8_t *out, unsigned width, unsigned x0, unsigned x1, unsigned y0,
		 unsigned y1, const uint8_t yuv[3])
{
	for (unsigned y = y0; y < y1; y++)
		for (unsigned x = x0 & ~1u; x < x1; x += 2) {
			uint8_t *p = out + ((size_t)y * width + x) * 2;
			p[0] = yuv[0], p[1] = yuv[1], p[2] = yuv[0], p[3] = yuv[2];
		}
}

void gray_of_yuyv(const uint8_t *yuyv, unsigned width, unsigned height, unsigned bits,
		  uint8_t *out)
{
	for (size_t i = 0; i < (size_t)width * height; i++) {
		if (bits == 8) {
			out[i] = yuyv[2 * i];
		} else {
			out[2 * i] = (uint8_t)(i % width);
			out[2 * i + 1] = yuyv[2 * i];
		}
	}
}

size_t raw_bytes(const struct mode *mode)
{
	return (size_t)mode->width * mode->height * (mode->gray_bits == 8 ? 1 : 2);
}

void draw_yuyv(uint8_t *out, unsigned width, unsigned height, uint32_t number)
{
	const unsigned cell = width / 32, box_x = (number * 8) % (width - 32);

	for (unsigned i = 0; i < 8; i++)
		fill(out, width, i * width / 8, (i + 1) * width / 8, 16, height, bars[i]);
	for (unsigned bit = 0; bit < 32; bit++)
		fill(out, width, bit * cell, (bit + 1) * cell, 0, 16,
		     (number >> (31 - bit)) & 1 ? white : black);
	fill(out, width, box_x, box_x + 32, height / 2 - 16, height / 2 + 16, white);
}
