/*
 * Memory and string functions.  Those with the C library's exact meaning
 * link to it; strlcpy and kstrdup are the stand-in's own.
 */
#ifndef _SHIM_LINUX_STRING_H
#define _SHIM_LINUX_STRING_H

#include <linux/types.h>

void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strncpy(char *dest, const char *src, size_t n);

#define strlcpy shim_strlcpy
size_t strlcpy(char *dest, const char *src, size_t size);
char *kstrdup(const char *s, gfp_t gfp);

#endif
