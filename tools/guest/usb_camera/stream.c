#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <linux/videodev2.h>

#include "camera.h"

#define BUFFERS 4

static struct {
	int on;
	const struct mode *mode;
	struct quirks quirks;
	void *memory[BUFFERS];
	size_t length[BUFFERS];
	unsigned count;
	uint8_t *yuyv;   /* the picture before encoding, for MJPEG */
	uint32_t number; /* of the next frame */
	uint32_t first;  /* the number of this stream's first frame */
} stream;

int streaming(void) { return stream.on; }

unsigned frame_interval_us(const struct camera *cam) { return cam->commit.dwFrameInterval / 10; }

static void queue(struct camera *cam, unsigned index)
{
	const struct mode *mode = stream.mode;
	const size_t raw_size = raw_bytes(mode);
	struct v4l2_buffer buffer = {.index = index, .type = V4L2_BUF_TYPE_VIDEO_OUTPUT,
				     .memory = V4L2_MEMORY_MMAP};

	if (mode->mjpeg) {
		draw_yuyv(stream.yuyv, mode->width, mode->height, stream.number);
		buffer.bytesused = (unsigned)encode_mjpeg(stream.yuyv, mode->width, mode->height,
							  &stream.quirks.mjpeg, stream.memory[index],
							  stream.length[index]);
	} else if (raw_size <= stream.length[index] && mode->gray_bits) {
		draw_yuyv(stream.yuyv, mode->width, mode->height, stream.number);
		gray_of_yuyv(stream.yuyv, mode->width, mode->height, mode->gray_bits,
			     stream.memory[index]);
		buffer.bytesused = (unsigned)raw_size;
	} else if (raw_size <= stream.length[index]) {
		draw_yuyv(stream.memory[index], mode->width, mode->height, stream.number);
		buffer.bytesused = (unsigned)raw_size;
	}
	stream.number++;
	if (ioctl(cam->fd, VIDIOC_QBUF, &buffer) < 0)
		perror("VIDIOC_QBUF");
}

/* Frozen: the buffers sent stay with the camera and nothing new is sent. */
static int frozen(void)
{
	return stream.quirks.freeze_after && stream.number - stream.first >= stream.quirks.freeze_after;
}

void requeue_one(struct camera *cam)
{
	struct v4l2_buffer buffer = {.type = V4L2_BUF_TYPE_VIDEO_OUTPUT, .memory = V4L2_MEMORY_MMAP};
	if (frozen())
		return;
	if (ioctl(cam->fd, VIDIOC_DQBUF, &buffer) == 0)
		queue(cam, buffer.index);
}

void stream_on(struct camera *cam)
{
	const struct mode *mode = find_mode(cam, cam->commit.bFormatIndex, cam->commit.bFrameIndex);
	struct v4l2_format format = {.type = V4L2_BUF_TYPE_VIDEO_OUTPUT};
	struct v4l2_requestbuffers request = {.count = BUFFERS, .type = V4L2_BUF_TYPE_VIDEO_OUTPUT,
					      .memory = V4L2_MEMORY_MMAP};
	int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;

	if (!mode) {
		fprintf(stderr, "stream on: no mode %u/%u\n", cam->commit.bFormatIndex,
			cam->commit.bFrameIndex);
		return;
	}
	stream_off(cam);
	stream.mode = mode;
	read_quirks(cam->settings_path, &stream.quirks);
	format.fmt.pix.width = mode->width;
	format.fmt.pix.height = mode->height;
	/* One of the gadget's formats (configfs): the GUIDs of grey map to these. */
	format.fmt.pix.pixelformat = mode->mjpeg            ? V4L2_PIX_FMT_MJPEG
				     : mode->gray_bits == 8  ? V4L2_PIX_FMT_GREY
				     : mode->gray_bits == 16 ? V4L2_PIX_FMT_Y16
							     : V4L2_PIX_FMT_YUYV;
	format.fmt.pix.field = V4L2_FIELD_NONE;
	format.fmt.pix.sizeimage = mode->width * mode->height * 2;
	if (ioctl(cam->fd, VIDIOC_S_FMT, &format) < 0 || ioctl(cam->fd, VIDIOC_REQBUFS, &request) < 0) {
		perror("stream on: VIDIOC_S_FMT/VIDIOC_REQBUFS");
		return;
	}
	stream.yuyv = realloc(stream.yuyv, (size_t)mode->width * mode->height * 2);
	stream.on = 1;
	stream.first = stream.number;
	for (stream.count = 0; stream.count < request.count && stream.count < BUFFERS; stream.count++) {
		struct v4l2_buffer buffer = {.index = stream.count, .type = V4L2_BUF_TYPE_VIDEO_OUTPUT,
					     .memory = V4L2_MEMORY_MMAP};
		void *memory = MAP_FAILED;
		if (ioctl(cam->fd, VIDIOC_QUERYBUF, &buffer) == 0)
			memory = mmap(NULL, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, cam->fd,
				      buffer.m.offset);
		if (memory == MAP_FAILED) {
			perror("stream on: mmap");
			break;
		}
		stream.memory[stream.count] = memory;
		stream.length[stream.count] = buffer.length;
	}
	for (unsigned i = 0; i < stream.count; i++)
		queue(cam, i);
	if (ioctl(cam->fd, VIDIOC_STREAMON, &type) < 0)
		perror("stream on: VIDIOC_STREAMON");
	fprintf(stderr, "stream on %s %ux%u interval %u quirks dht=%d stray=%u padding=%u freeze=%u\n",
		mode->mjpeg ? "MJPEG" : mode->gray_bits == 8 ? "GREY" : mode->gray_bits ? "Y16" : "YUYV",
		mode->width, mode->height, cam->commit.dwFrameInterval,
		!stream.quirks.mjpeg.no_huffman_tables, stream.quirks.mjpeg.stray_bytes,
		stream.quirks.mjpeg.zero_padding, stream.quirks.freeze_after);
}

void stream_off(struct camera *cam)
{
	struct v4l2_requestbuffers release = {.count = 0, .type = V4L2_BUF_TYPE_VIDEO_OUTPUT,
					      .memory = V4L2_MEMORY_MMAP};
	int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;

	if (!stream.on)
		return;
	ioctl(cam->fd, VIDIOC_STREAMOFF, &type);
	for (unsigned i = 0; i < stream.count; i++)
		munmap(stream.memory[i], stream.length[i]);
	stream.count = 0;
	ioctl(cam->fd, VIDIOC_REQBUFS, &release);
	stream.on = 0;
	fprintf(stderr, "stream off after frame %u\n", stream.number);
}
