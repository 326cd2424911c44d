"""Capturing from a USB webcam through uvcvideo (usb_gadget.py): frames
assembled from isochronous packets, Motion-JPEG as webcams send it, and a
real USB disconnect."""

import io
import subprocess
import threading

import numpy as np
import pytest
from PIL import Image

import usb_gadget
import usb_picture
from conftest import index_named, wait_for_frame
from test_buffers import in_mapping_of, keep_frames


def check_yuyv(frame):
    pixels = np.array(frame.to_yuy2())
    number = usb_picture.frame_number(pixels[..., 0])
    assert np.array_equal(pixels, usb_picture.yuyv(frame.width, frame.height, number)), number
    return number


@pytest.mark.parametrize("width, height, fps", [(640, 480, 30), (1280, 720, 10)])
def test_uncompressed_frames_hold_the_cameras_picture_byte_for_byte(uvc_ext, open_webcam, width,
                                                                    height, fps):
    device = open_webcam()
    device.start(width, height, fps, uvc_ext.Format.YUY2)
    numbers = []
    for _ in range(3):
        frame = wait_for_frame(device, timeout=20)
        assert (frame.width, frame.height, frame.format.name) == (width, height, "YUY2")
        numbers.append(check_yuyv(frame))
    assert numbers == sorted(set(numbers))
    device.stop()


def check_gray(frame, bits):
    pixels = frame.to_gray()
    assert pixels.dtype == (np.uint8 if bits == 8 else np.uint16)
    number = usb_picture.frame_number(pixels >> (bits - 8))
    assert np.array_equal(pixels, usb_picture.gray(frame.width, frame.height, number, bits)), number
    return number


@pytest.mark.parametrize("width, height, format_name, bits", [(640, 480, "GRAY8", 8),
                                                              (320, 240, "GRAY16", 16)])
def test_grey_frames_hold_the_cameras_samples(uvc_ext, open_webcam, width, height, format_name,
                                              bits):
    device = open_webcam()
    device.start(width, height, 30, uvc_ext.Format[format_name])
    numbers = [check_gray(wait_for_frame(device, timeout=20), bits) for _ in range(3)]
    assert numbers == sorted(set(numbers))
    assert wait_for_frame(device).color_range is None
    device.stop()


def test_an_infrared_camera_is_captured_in_grey(uvc_ext, cameras):
    camera = cameras("infrared", "Infrared Camera", modes=usb_gadget.INFRARED_MODES)
    with uvc_ext.open(index_named(uvc_ext, "Infrared Camera")) as device:
        device.start(640, 360, 30, uvc_ext.Format.GRAY8)
        frame = wait_for_frame(device, timeout=20)
        check_gray(frame, 8)
        assert in_mapping_of(camera.node, frame.to_gray())  # viewed in place


def test_kept_frames_stay_in_the_cameras_growing_buffers(uvc_ext, webcam, open_webcam):
    device = open_webcam()
    device.start(640, 480, 30, uvc_ext.Format.YUY2)
    kept = keep_frames(device, 16, lambda pixels: usb_picture.frame_number(pixels[..., 0]))
    for frame in kept:
        check_yuyv(frame)
    stats = device.stats()
    # uvcvideo adds buffers to the running stream: none of them is a copy.
    assert stats["copied"] == 0 and stats["buffers"] >= 16 + 2, stats
    assert all(in_mapping_of(webcam.node, frame.to_yuy2()) for frame in kept)
    device.stop()


QUIRKS = {
    "textbook": {},
    "no Huffman tables": {"no_huffman_tables": True},
    "stray bytes before restart markers": {"stray_bytes": 4},
    "zero padding after EOI": {"zero_padding": 4096},
    "all at once": {"no_huffman_tables": True, "stray_bytes": 4, "zero_padding": 4096},
}


@pytest.mark.parametrize("quirks", QUIRKS.values(), ids=QUIRKS.keys())
def test_motion_jpeg_as_webcams_send_it_decodes_as_pillow_decodes_it(uvc_ext, webcam, open_webcam,
                                                                      quirks):
    webcam.set_mjpeg_quirks(**quirks)
    device = open_webcam()
    device.start(640, 480, 30, uvc_ext.Format.MJPEG)
    frame = wait_for_frame(device, timeout=20)
    rgb = np.array(frame.to_rgb())
    device.stop()
    number = usb_picture.frame_number(rgb[..., 1])
    jpeg = subprocess.run([usb_gadget.RESPONDER, "--encode", "640", "480", str(number),
                           webcam.settings], check=True, capture_output=True).stdout
    expected = np.asarray(Image.open(io.BytesIO(jpeg)).convert("RGB"))
    # Both decoders are libjpeg-turbo, but their upsampling and DCT may differ.
    difference = np.abs(rgb.astype(int) - expected)
    assert difference.mean() < 1 and difference.max() <= 8, (difference.mean(), difference.max())
    assert np.abs(rgb.astype(int) - usb_picture.rgb(usb_picture.yuyv(640, 480, number))).mean() < 3


def test_undecoded_motion_jpeg_is_the_cameras_jpeg_in_its_buffer(uvc_ext, webcam, open_webcam):
    # Stray bytes inside the scan are the camera's and stay; the zero padding
    # after EOI does not.
    webcam.set_mjpeg_quirks(**QUIRKS["all at once"])
    device = open_webcam()
    device.start(640, 480, 30, uvc_ext.Format.MJPEG, uvc_ext.Format.MJPEG)
    frame = wait_for_frame(device, timeout=20)
    jpeg = frame.to_mjpeg()
    assert in_mapping_of(webcam.node, jpeg)  # the driver's buffer, not a copy
    rgb = np.asarray(Image.open(io.BytesIO(jpeg.tobytes())).convert("RGB"))
    number = usb_picture.frame_number(rgb[..., 1])
    sent = subprocess.run([usb_gadget.RESPONDER, "--encode", "640", "480", str(number),
                           webcam.settings], check=True, capture_output=True).stdout
    assert sent.endswith(bytes(4096))
    assert jpeg.tobytes() == sent[:sent.rindex(b"\xff\xd9") + 2]
    assert device.stats()["copied"] == 0
    device.stop()


def test_unplug_while_capturing_keeps_held_frames_and_replug_resumes(uvc_ext, webcam_plugged,
                                                                     open_webcam):
    webcam = webcam_plugged
    connected, disconnected = threading.Event(), threading.Event()
    device = open_webcam(on_connected=connected.set, on_disconnected=disconnected.set)
    device.start(640, 480, 15, uvc_ext.Format.YUY2)
    held = wait_for_frame(device, timeout=20)
    held_pixels = held.to_yuy2()
    number = check_yuyv(held)

    webcam.unplug()
    assert disconnected.wait(10)
    device.get_frame()  # a frame captured before the unplug may still wait
    assert device.get_frame() is None
    assert np.array_equal(held_pixels, usb_picture.yuyv(640, 480, number))
    assert not any(d.name.startswith(webcam.product_name) for d in uvc_ext.list_devices())

    webcam.plug()
    assert connected.wait(30)
    frame = wait_for_frame(device, timeout=20)
    assert (frame.width, frame.height, frame.format.name) == (640, 480, "YUY2")
    check_yuyv(frame)
    device.stop()
