/* The stb_image readers the bitmap layer uses; PNG and JPEG go through libpng
   and libjpeg instead. */
#include <stdlib.h>
/* Zeroed buffers: some readers ignore a short read and would hand back
   whatever the allocation held. */
#define STBI_MALLOC(size) calloc(1, (size))
#define STBI_REALLOC(p, size) realloc((p), (size))
#define STBI_FREE(p) free(p)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 65536
#include "stb_image.h"
