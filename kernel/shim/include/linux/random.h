/* Random bytes from the simulation's seedable generator. */
#ifndef _SHIM_LINUX_RANDOM_H
#define _SHIM_LINUX_RANDOM_H

void get_random_bytes(void *buf, int nbytes);

#endif
