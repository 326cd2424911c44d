#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "camera.h"

/* The settings file holds lines "key=value"; unknown keys are ignored and a
 * missing file means a textbook JPEG:
 *   mjpeg_no_huffman_tables=1  mjpeg_stray_bytes=N  mjpeg_zero_padding=N */
void read_quirks(const char *path, struct mjpeg_quirks *quirks)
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
			quirks->no_huffman_tables = number != 0;
		else if (!strcmp(line, "mjpeg_stray_bytes"))
			quirks->stray_bytes = number;
		else if (!strcmp(line, "mjpeg_zero_padding"))
			quirks->zero_padding = number;
	}
	fclose(file);
}
