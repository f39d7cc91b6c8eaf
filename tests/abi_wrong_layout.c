/* Compiles only while its layout claim is true: with ZELK_WRONG_LAYOUT it
 * claims a wrong offset, and the header's check must stop the compile. */
#include "abi/zelk_module_abi.h"

#ifdef ZELK_WRONG_LAYOUT
ZELK_CHECK_FIELD(AudioModuleRecord, object, 16, 12);
#else
ZELK_CHECK_FIELD(AudioModuleRecord, object, 12, 16);
#endif
