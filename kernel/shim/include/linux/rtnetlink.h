/*
 * The rtnetlink lock, which serialises every change to the set of network
 * devices.  It may sleep; taking it twice is a fault.
 */
#ifndef _SHIM_LINUX_RTNETLINK_H
#define _SHIM_LINUX_RTNETLINK_H

#include <linux/netdevice.h>

void rtnl_lock(void);
/* Releases the lock and destroys the devices unregistered under it. */
void rtnl_unlock(void);
int rtnl_is_locked(void);

#define ASSERT_RTNL()                                                          \
	do {                                                                   \
		if (!rtnl_is_locked())                                         \
			shim_fault("RTNL: assertion failed at %s:%d",          \
				   __FILE__, __LINE__);                        \
	} while (0)

#endif
