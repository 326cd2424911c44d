#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>


#include "camera.h"

/* The controls usb_f_uvc's descriptors declare: the camera terminal (entity
 * 1) offers the auto-exposure mode, the processing unit (entity 2) brightness. */
struct control {
	unsigned entity, selector, length;
	int minimum, maximum, resolution, fallback, current;
	const char *name;
};
static struct control controls[] = {
	/* AE mode is a bitmap: resolution lists the modes offered (1 manual,
	 * 8 aperture priority), the value is one of them. */
	{1, UVC_CT_AE_MODE_CONTROL, 1, 0, 0, 0x09, 0x08, 0x08, "auto_exposure_mode"},
	{2, UVC_PU_BRIGHTNESS_CONTROL, 2, 0, 255, 1, 128, 128, "brightness"},
};

/* What the SET_CUR whose data stage is due addresses. */
static struct {
	unsigned interface, entity, selector;
} pending;

static struct control *find_control(unsigned entity, unsigned selector)
{
	for (size_t i = 0; i < sizeof(controls) / sizeof(controls[0]); i++)
		if (controls[i].entity == entity && controls[i].selector == selector)
			return &controls[i];
	return NULL;
}

const struct mode *find_mode(const struct camera *cam, unsigned format_index, unsigned frame_index)
{
	for (unsigned i = 0; i < cam->n_modes; i++)
		if (cam->modes[i].format_index == format_index && cam->modes[i].frame_index == frame_index)
			return &cam->modes[i];
	return NULL;
}

static int offers_interval(const struct mode *mode, unsigned interval)
{
	for (unsigned i = 0; i < mode->n_intervals; i++)
		if (mode->intervals[i] == interval)
			return 1;
	return 0;
}

void default_streaming_control(const struct camera *cam, const struct mode *mode,
			       unsigned interval, struct uvc_streaming_control *ctrl)
{
	memset(ctrl, 0, sizeof(*ctrl));
	ctrl->bmHint = 1;
	ctrl->bFormatIndex = mode->format_index;
	ctrl->bFrameIndex = mode->frame_index;
	ctrl->dwFrameInterval = offers_interval(mode, interval) ? interval : mode->intervals[0];
	ctrl->dwMaxVideoFrameSize = (uint32_t)raw_bytes(mode);
	ctrl->dwMaxPayloadTransferSize = cam->payload;
	ctrl->dwClockFrequency = 48000000;
	ctrl->bmFramingInfo = 3;
	ctrl->bPreferedVersion = ctrl->bMinVersion = ctrl->bMaxVersion = 1;
}

static void put_le(uint8_t *out, int value, unsigned length)
{
	for (unsigned i = 0; i < length; i++)
		out[i] = (uint8_t)(value >> (8 * i));
}

static int is_streaming_control(unsigned interface, unsigned entity, unsigned selector)
{
	return interface != 0 && entity == 0 &&
	       (selector == UVC_VS_PROBE_CONTROL || selector == UVC_VS_COMMIT_CONTROL);
}

/* Fills response for a GET request; leaves length -1 (a stall) for what the
 * camera does not offer. */
static void answer_get(struct camera *cam, unsigned request, unsigned interface,
		       unsigned entity, unsigned selector, unsigned wanted,
		       struct uvc_request_data *response)
{
	if (is_streaming_control(interface, entity, selector)) {
		struct uvc_streaming_control ctrl;
		const struct mode *probed = find_mode(cam, cam->probe.bFormatIndex, cam->probe.bFrameIndex);
		switch (request) {
		case UVC_GET_CUR:
			ctrl = selector == UVC_VS_PROBE_CONTROL ? cam->probe : cam->commit;
			break;
		case UVC_GET_MIN: case UVC_GET_MAX: case UVC_GET_DEF:
			default_streaming_control(cam, probed ? probed : &cam->modes[0], 0, &ctrl);
			break;
		case UVC_GET_RES:
			memset(&ctrl, 0, sizeof(ctrl));
			break;
		case UVC_GET_INFO:
			response->data[0] = 3, response->length = 1;
			return;
		case UVC_GET_LEN:
			put_le(response->data, sizeof(ctrl), 2), response->length = 2;
			return;
		default:
			return;
		}
		memcpy(response->data, &ctrl, sizeof(ctrl));
		response->length = wanted < sizeof(ctrl) ? (int)wanted : (int)sizeof(ctrl);
		return;
	}
	if (interface == 0 && entity == 0 && selector == UVC_VC_REQUEST_ERROR_CODE_CONTROL &&
	    request == UVC_GET_CUR) {
		response->data[0] = 0, response->length = 1;
		return;
	}
	const struct control *control = find_control(entity, selector);
	int value;
	if (!control)
		return;
	switch (request) {
	case UVC_GET_CUR: value = control->current; break;
	case UVC_GET_MIN: value = control->minimum; break;
	case UVC_GET_MAX: value = control->maximum; break;
	case UVC_GET_RES: value = control->resolution; break;
	case UVC_GET_DEF: value = control->fallback; break;
	case UVC_GET_INFO: response->data[0] = 3, response->length = 1; return;
	case UVC_GET_LEN: put_le(response->data, control->length, 2), response->length = 2; return;
	default: return;
	}
	put_le(response->data, value, control->length);
	response->length = control->length;
}

void answer_setup(struct camera *cam, const struct usb_ctrlrequest *request)
{
	struct uvc_request_data response = {.length = -1};
	const unsigned interface = request->wIndex & 0xff, entity = request->wIndex >> 8;
	const unsigned selector = request->wValue >> 8;

	if ((request->bRequestType & USB_TYPE_MASK) != USB_TYPE_CLASS) {
		/* nothing but class requests reach us; stall anything else */
	} else if (request->bRequestType & USB_DIR_IN) {
		answer_get(cam, request->bRequest, interface, entity, selector, request->wLength,
			   &response);
	} else if (request->bRequest == UVC_SET_CUR &&
		   (is_streaming_control(interface, entity, selector) ||
		    (entity && find_control(entity, selector)))) {
		pending.interface = interface, pending.entity = entity, pending.selector = selector;
		response.length = request->wLength; /* take the data stage */
	}
	if (response.length < 0)
		fprintf(stderr, "stall request %02x type %02x value %04x index %04x\n",
			request->bRequest, request->bRequestType, request->wValue, request->wIndex);
	if (ioctl(cam->fd, UVCIOC_SEND_RESPONSE, &response) < 0)
		perror("UVCIOC_SEND_RESPONSE");
}

void take_data(struct camera *cam, const struct uvc_request_data *data)
{
	const size_t length = data->length < 0 ? 0 : (size_t)data->length;

	if (is_streaming_control(pending.interface, pending.entity, pending.selector)) {
		struct uvc_streaming_control asked = {0};
		const struct mode *mode;
		memcpy(&asked, data->data, length < sizeof(asked) ? length : sizeof(asked));
		mode = find_mode(cam, asked.bFormatIndex, asked.bFrameIndex);
		if (!mode) /* what a camera does with an index it lacks: its first mode */
			mode = &cam->modes[0];
		default_streaming_control(cam, mode, asked.dwFrameInterval,
					  pending.selector == UVC_VS_PROBE_CONTROL ? &cam->probe
										   : &cam->commit);
		if (pending.selector == UVC_VS_COMMIT_CONTROL)
			fprintf(stderr, "commit format %u frame %u interval %u\n", cam->commit.bFormatIndex,
				cam->commit.bFrameIndex, cam->commit.dwFrameInterval);
		return;
	}
	struct control *control = find_control(pending.entity, pending.selector);
	if (!control || length < control->length)
		return;
	int value = data->data[0] | (control->length > 1 ? data->data[1] << 8 : 0);
	if (control->length == 2)
		value = (int16_t)value;
	control->current = value;
	fprintf(stderr, "SET_CUR %s %d\n", control->name, value);
}
