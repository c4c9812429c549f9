/* Section markers of init and exit code; meaningless in userspace. */
#ifndef _SHIM_LINUX_INIT_H
#define _SHIM_LINUX_INIT_H

#define __init
#define __exit
#define __initdata
#define __devinit
#define __devexit
#define __devexit_p(x) x

#endif
