#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "camera.h"

/* The settings file holds lines "key=value"; unknown keys are ignored and a
 * missing file means a textbook JPEG and a camera that never freezes:
 *   mjpeg_no_huffman_tables=1  mjpeg_stray_bytes=N  mjpeg_zero_padding=N
 *   freeze_after_frames=N (until the next stream start) */
void read_quirks(const char *path, struct quirks *quirks)
{
	char line[128];
	FILE *file;

	memset(quirks, 0, sizeof(*quirks));
	if (!path || !(file = fopen(path, "r")))
		return;
	while (fgets(line, sizeof(line), file)) {
		char *value = strchr(line, '=');
		unsigned number;
		if (!value)
			continue;
		*value++ = '\0';
		number = (unsigned)strtoul(value, NULL, 10);
		if (!strcmp(line, "mjpeg_no_huffman_tables"))
			quirks->mjpeg.no_huffman_tables = number != 0;
		else if (!strcmp(line, "mjpeg_stray_bytes"))
			quirks->mjpeg.stray_bytes = number;
		else if (!strcmp(line, "mjpeg_zero_padding"))
			quirks->mjpeg.zero_padding = number;
		else if (!strcmp(line, "freeze_after_frames"))
			quirks->freeze_after = number;
	}
	fclose(file);
}
