/*
 * The userspace half of the guest's emulated USB camera: the kernel's UVC
 * gadget function (usb_f_uvc) sends the host's class requests here as V4L2
 * events on its output node and streams whatever frames are queued there.
 */
#ifndef USB_CAMERA_H
#define USB_CAMERA_H

#include <stddef.h>
#include <stdint.h>
#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/usb/video.h>

#define MAX_MODES 16
#define MAX_INTERVALS 8

/* One frame descriptor of the gadget, as configfs numbered it. */
struct mode {
	unsigned format_index, frame_index;
	int mjpeg;
	unsigned gray_bits; /* 8: GREY, 16: Y16 (little-endian); 0: YUYV or MJPEG */
	unsigned width, height;
	unsigned intervals[MAX_INTERVALS]; /* 100 ns units, first is the default */
	unsigned n_intervals;
};

/* How Motion-JPEG frames deviate from a textbook JPEG, as real webcams' do. */
struct mjpeg_quirks {
	int no_huffman_tables; /* DHT segments left out: decoders use the standard tables */
	unsigned stray_bytes;  /* this many junk bytes before every restart marker */
	unsigned zero_padding; /* this many zero bytes after EOI */
};

/* How the camera misbehaves, as real firmware does; read at every stream start. */
struct quirks {
	struct mjpeg_quirks mjpeg;
	unsigned freeze_after; /* frames sent before it sends nothing, stream left on; 0: never */
};

struct camera {
	int fd;                     /* the gadget's V4L2 output node */
	unsigned payload;           /* bytes per (micro)frame of the streaming endpoint */
	struct mode modes[MAX_MODES];
	unsigned n_modes;
	const char *settings_path;  /* read at every stream start; may be NULL */
	struct uvc_streaming_control probe, commit;
};

/* class_requests.c */
void answer_setup(struct camera *cam, const struct usb_ctrlrequest *request);
void take_data(struct camera *cam, const struct uvc_request_data *data);
const struct mode *find_mode(const struct camera *cam, unsigned format_index, unsigned frame_index);
void default_streaming_control(const struct camera *cam, const struct mode *mode,
			       unsigned interval, struct uvc_streaming_control *ctrl);

/* stream.c */
void stream_on(struct camera *cam);
void stream_off(struct camera *cam);
int streaming(void);
unsigned frame_interval_us(const struct camera *cam);
void requeue_one(struct camera *cam);

/* picture.c: the test picture, colour bars with the frame number as 32
 * black-or-white cells in the top 16 rows (most significant bit left) and a
 * white 32x32 box moving 8 pixels a frame. */
void draw_yuyv(uint8_t *out, unsigned width, unsigned height, uint32_t number);
/* Its luma alone, 8 bits a pixel; or 16, the luma in the high byte and the
 * column's low byte in the low one (so that byte order shows). */
void gray_of_yuyv(const uint8_t *yuyv, unsigned width, unsigned height, unsigned bits,
		  uint8_t *out);
/* Bytes of an uncompressed image of the mode. */
size_t raw_bytes(const struct mode *mode);

/* mjpeg.c: the picture as Motion-JPEG (4:2:2, quality 90, a restart marker
 * every MCU row); returns its size, 0 when it does not fit. */
size_t encode_mjpeg(const uint8_t *yuyv, unsigned width, unsigned height,
		    const struct mjpeg_quirks *quirks, uint8_t *out, size_t capacity);

/* settings.c */
void read_quirks(const char *path, struct quirks *quirks);

#endif
