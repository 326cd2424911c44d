"""The emulated camera's test picture (tools/guest/usb_camera/picture.c):
75% colour bars, the frame number as 32 black-or-white cells across the top
16 rows (most significant bit left), and a white 32x32 box at mid height that
moves 8 pixels a frame."""

import numpy as np

BARS = [(180, 128, 128), (162, 44, 142), (131, 156, 44), (112, 72, 58),
        (84, 184, 198), (65, 100, 212), (35, 212, 114), (16, 128, 128)]
WHITE, BLACK = (235, 128, 128), (16, 128, 128)


def yuyv(width, height, number):
    """Frame `number` as a (height, width, 2) YUYV array."""
    pixels = np.zeros((height, width // 2, 3), np.uint8)  # Y, Cb, Cr per pixel pair
    for i, bar in enumerate(BARS):
        pixels[16:, i * width // 16:(i + 1) * width // 16] = bar
    cell = width // 32
    for bit in range(32):
        pixels[:16, bit * cell // 2:(bit + 1) * cell // 2] = WHITE if (number >> (31 - bit)) & 1 else BLACK
    box = (number * 8) % (width - 32)
    pixels[height // 2 - 16:height // 2 + 16, box // 2:(box + 32) // 2] = WHITE
    out = np.empty((height, width // 2, 4), np.uint8)
    out[..., 0], out[..., 1], out[..., 2], out[..., 3] = (pixels[..., 0], pixels[..., 1],
                                                          pixels[..., 0], pixels[..., 2])
    return out.reshape(height, width, 2)


def gray(width, height, number, bits):
    """Frame `number` as the camera sends it in grey: its luma, or for 16
    bits the luma in the high byte and the column's low byte in the low one."""
    luma = yuyv(width, height, number)[..., 0]
    if bits == 8:
        return luma
    columns = np.arange(width, dtype=np.uint16) & 0xff
    return (luma.astype(np.uint16) << 8) | columns


def frame_number(luma):
    """The number drawn into a frame, from its luma (or any channel of RGB)."""
    width = luma.shape[1]
    cell = width // 32
    return sum(int(luma[8, bit * cell + cell // 2] > 128) << (31 - bit) for bit in range(32))


def rgb(yuyv_pixels):
    """Full-range BT.601 RGB of YUYV pixels, as a JPEG decoder converts."""
    y = yuyv_pixels[..., 0].astype(float)
    u = np.repeat(yuyv_pixels[:, 0::2, 1], 2, axis=1).astype(float) - 128
    v = np.repeat(yuyv_pixels[:, 1::2, 1], 2, axis=1).astype(float) - 128
    out = np.stack([y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u], axis=-1)
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)
