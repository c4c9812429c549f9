/* Character classes over ASCII, as the kernel's table gives them. */
#ifndef _SHIM_LINUX_CTYPE_H
#define _SHIM_LINUX_CTYPE_H

#define isdigit(c) ((c) >= '0' && (c) <= '9')
#define isspace(c)                                                             \
	((c) == ' ' || (c) == '\t' || (c) == '\n' || (c) == '\r' ||            \
	 (c) == '\f' || (c) == '\v')
#define isxdigit(c)                                                            \
	(isdigit(c) || ((c) >= 'a' && (c) <= 'f') || ((c) >= 'A' && (c) <= 'F'))
#define tolower(c) (((c) >= 'A' && (c) <= 'Z') ? (c) - 'A' + 'a' : (c))

#endif
