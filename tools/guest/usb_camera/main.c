/*
 * usb-camera-responder: serves the host's requests for one UVC gadget.
 *
 *   usb-camera-responder NODE PAYLOAD SETTINGS_FILE|- MODE...
 *   usb-camera-responder --encode WIDTH HEIGHT NUMBER SETTINGS_FILE|-
 *
 * NODE is the gadget's V4L2 output node, PAYLOAD the streaming endpoint's
 * bytes per (micro)frame. Each MODE is one frame descriptor as configfs
 * numbered it: FORMAT_INDEX:FRAME_INDEX:YUYV|MJPG:WIDTHxHEIGHT:INTERVAL[,...]
 * (intervals in 100 ns, the first the default). SETTINGS_FILE ("-" for none)
 * is read at every stream start (settings.c). Frames are
 * queued at the committed interval. Logs one line per event of interest to
 * stderr and exits when the gadget disconnects (the UDC is being unbound: it
 * waits for this node to be let go).
 * --encode writes the Motion-JPEG frame NUMBER would be to stdout, so tests
 * can decode the very bytes the camera sends with another decoder.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include "camera.h"

static volatile sig_atomic_t quit;

static void on_signal(int number) { (void)number; quit = 1; }

static long long now_us(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

static int parse_mode(const char *text, struct mode *mode)
{
	char fourcc[5];
	int used = 0;

	memset(mode, 0, sizeof(*mode));
	if (sscanf(text, "%u:%u:%4[A-Z0-9]:%ux%u:%n", &mode->format_index, &mode->frame_index,
		   fourcc, &mode->width, &mode->height, &used) != 5 || !used)
		return -1;
	mode->mjpeg = !strcmp(fourcc, "MJPG");
	mode->gray_bits = !strcmp(fourcc, "GREY") ? 8 : !strcmp(fourcc, "Y16") ? 16 : 0;
	if (!mode->mjpeg && !mode->gray_bits && strcmp(fourcc, "YUYV"))
		return -1;
	for (const char *p = text + used; *p && mode->n_intervals < MAX_INTERVALS;) {
		char *end;
		mode->intervals[mode->n_intervals++] = (unsigned)strtoul(p, &end, 10);
		if (end == p)
			return -1;
		p = *end == ',' ? end + 1 : end;
	}
	return mode->n_intervals ? 0 : -1;
}

static void take_events(struct camera *cam, long long *due)
{
	struct v4l2_event event;
	const struct uvc_event *uvc = (const void *)&event.u.data;

	while (ioctl(cam->fd, VIDIOC_DQEVENT, &event) == 0) {
		switch (event.type) {
		case UVC_EVENT_CONNECT: fprintf(stderr, "connect\n"); break;
		case UVC_EVENT_DISCONNECT: fprintf(stderr, "disconnect\n"); quit = 1; break;
		case UVC_EVENT_STREAMON: stream_on(cam); *due = now_us(); break;
		case UVC_EVENT_STREAMOFF: stream_off(cam); break;
		case UVC_EVENT_SETUP: answer_setup(cam, &uvc->req); break;
		case UVC_EVENT_DATA: take_data(cam, &uvc->data); break;
		}
	}
}

static int encode_one(char **argv)
{
	const unsigned width = (unsigned)atoi(argv[2]), height = (unsigned)atoi(argv[3]);
	const size_t size = (size_t)width * height * 2;
	uint8_t *yuyv = malloc(size), *jpeg = malloc(size);
	struct quirks quirks;
	size_t written;

	if (!yuyv || !jpeg || width < 64 || width % 32 || height < 32)
		return 2;
	read_quirks(strcmp(argv[5], "-") ? argv[5] : NULL, &quirks);
	draw_yuyv(yuyv, width, height, (uint32_t)strtoul(argv[4], NULL, 10));
	written = encode_mjpeg(yuyv, width, height, &quirks.mjpeg, jpeg, size);
	return written && fwrite(jpeg, 1, written, stdout) == written ? 0 : 1;
}

int main(int argc, char **argv)
{
	static const unsigned events[] = {UVC_EVENT_CONNECT, UVC_EVENT_DISCONNECT, UVC_EVENT_STREAMON,
					  UVC_EVENT_STREAMOFF, UVC_EVENT_SETUP, UVC_EVENT_DATA};
	struct camera cam = {0};
	long long due = 0;

	if (argc == 6 && !strcmp(argv[1], "--encode"))
		return encode_one(argv);
	if (argc < 5) {
		fprintf(stderr, "usage: %s NODE PAYLOAD SETTINGS_FILE|- MODE...\n"
				"       %s --encode WIDTH HEIGHT NUMBER SETTINGS_FILE|-\n", argv[0], argv[0]);
		return 2;
	}
	cam.payload = (unsigned)atoi(argv[2]);
	cam.settings_path = strcmp(argv[3], "-") ? argv[3] : NULL;
	for (int i = 4; i < argc; i++) {
		if (cam.n_modes == MAX_MODES || parse_mode(argv[i], &cam.modes[cam.n_modes]) < 0) {
			fprintf(stderr, "bad mode %s\n", argv[i]);
			return 2;
		}
		cam.n_modes++;
	}
	default_streaming_control(&cam, &cam.modes[0], 0, &cam.probe);
	cam.commit = cam.probe;
	cam.fd = open(argv[1], O_RDWR | O_NONBLOCK);
	if (cam.fd < 0) {
		perror(argv[1]);
		return 1;
	}
	signal(SIGTERM, on_signal);
	signal(SIGINT, on_signal);
	for (size_t i = 0; i < sizeof(events) / sizeof(events[0]); i++) {
		struct v4l2_event_subscription subscription = {.type = events[i]};
		if (ioctl(cam.fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) < 0)
			perror("VIDIOC_SUBSCRIBE_EVENT");
	}
	fprintf(stderr, "ready on %s\n", argv[1]);
	while (!quit) {
		const long long now = now_us();
		const int frame_due = streaming() && now >= due;
		struct pollfd watch = {.fd = cam.fd, .events = POLLPRI | (frame_due ? POLLOUT : 0)};
		const int timeout_ms = streaming() && !frame_due ? (int)((due - now) / 1000) + 1 : 200;

		if (poll(&watch, 1, timeout_ms) < 0 && errno != EINTR)
			break;
		if (watch.revents & POLLPRI)
			take_events(&cam, &due);
		if (streaming() && frame_due && (watch.revents & POLLOUT)) {
			requeue_one(&cam);
			due += frame_interval_us(&cam);
			if (due < now_us() - 1000000) /* fell behind by more than a second */
				due = now_us();
		}
	}
	stream_off(&cam);
	close(cam.fd);
	fprintf(stderr, "exit\n");
	return 0;
}
