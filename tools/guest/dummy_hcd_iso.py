#!/usr/bin/env python3
"""Writes a dummy_hcd.c that carries isochronous transfers.

    dummy_hcd_iso.py KERNEL_DUMMY_HCD_C OUTPUT_C

The kernel's dummy_hcd (a USB host controller and a USB device controller
joined in software) hides its isochronous endpoints from gadgets and fails
every isochronous URB, so the UVC gadget function cannot stream through it.
The output differs from the input in three places:

- the isochronous endpoints of the endpoint table are offered;
- each URB remembers how many of its packets are already filled;
- the timer fills an isochronous URB packet by packet: every packet takes the
  gadget's next queued request (a request is one (micro)frame's payload, as on
  real isochronous hardware), copies up to the packet's length and completes
  the request. The URB goes back to its driver once every packet is filled;
  while the gadget has nothing queued the URB waits.

Every edit names the text it replaces and fails loudly when that text is not
there exactly once, so a kernel whose dummy_hcd.c changed is noticed at once.
"""
import re
import sys

FILL_ISO_URB = r"""
/* Fills the URB's packets from the gadget's queued requests, one request per
 * packet; *status becomes 0 once every packet is filled.  Caller holds
 * dum->lock. */
static void fill_iso_urb(struct dummy *dum, struct urbp *urbp,
		struct dummy_ep *ep, int *status)
{
	struct urb *urb = urbp->urb;

	if (urbp->iso_packets_done == 0) {
		urb->actual_length = 0;
		urb->error_count = 0;
		urb->start_frame = dummy_g_get_frame(&dum->gadget);
	}
	while (urbp->iso_packets_done < urb->number_of_packets &&
	       !list_empty(&ep->queue)) {
		struct usb_iso_packet_descriptor *packet =
			&urb->iso_frame_desc[urbp->iso_packets_done];
		struct dummy_request *req = list_first_entry(&ep->queue,
				struct dummy_request, queue);
		unsigned int pending = req->req.length - req->req.actual;
		unsigned int len = min(packet->length, pending);
		void *urb_buf = urb->transfer_buffer + packet->offset;
		void *req_buf = req->req.buf + req->req.actual;

		if (usb_urb_dir_in(urb))
			memcpy(urb_buf, req_buf, len);
		else
			memcpy(req_buf, urb_buf, len);
		packet->actual_length = len;
		packet->status = 0;
		if (usb_urb_dir_in(urb) && pending > packet->length) {
			packet->status = -EOVERFLOW;
			urb->error_count++;
		}
		urb->actual_length += len;
		req->req.actual += len;
		req->req.status = 0;
		urbp->iso_packets_done++;
		list_del_init(&req->queue);
		dummy_giveback(dum, &ep->ep, req);
	}
	if (urbp->iso_packets_done == urb->number_of_packets)
		*status = 0;
}

"""


def replace_once(source, old, new):
    count = source.count(old)
    if count != 1:
        sys.exit(f"dummy_hcd_iso: expected this text once in dummy_hcd.c, found it {count} times:\n{old}")
    return source.replace(old, new)


def main(path_in, path_out):
    source = open(path_in).read()

    source, n = re.subn(r"/\*\n(\tEP_INFO\(\"ep\d+in-iso\",\n[^\n]*\n\tEP_INFO\(\"ep\d+out-iso\",\n[^\n]*\n)\*/\n",
                        r"\1", source)
    if n != 3:
        sys.exit(f"dummy_hcd_iso: expected 3 commented-out iso endpoint pairs, found {n}")

    source = replace_once(source, "\tu32\t\t\tmiter_started;\n};",
                          "\tu32\t\t\tmiter_started;\n\tint\t\t\tiso_packets_done;\n};")
    source = replace_once(source, "\turbp->miter_started = 0;\n",
                          "\turbp->miter_started = 0;\n\turbp->iso_packets_done = 0;\n")

    # The filler goes right before the timer that calls it; dummy_g_get_frame
    # and dummy_giveback are defined above both.
    timer = "\nstatic enum hrtimer_restart dummy_timer(struct hrtimer *t)\n"
    source = replace_once(source, timer, FILL_ISO_URB + timer.lstrip("\n"))
    if source.index("static int dummy_g_get_frame") > source.index("static void fill_iso_urb"):
        sys.exit("dummy_hcd_iso: dummy_g_get_frame is no longer defined before the timer")

    source = replace_once(source,
                          "\t\t\tlimit = max(limit, periodic_bytes(dum, ep));\n"
                          "\t\t\tstatus = -EINVAL;\t/* fail all xfers */\n",
                          "\t\t\tep->last_io = jiffies;\n"
                          "\t\t\tfill_iso_urb(dum, urbp, ep, &status);\n")

    with open(path_out, "w") as out:
        out.write(source)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
