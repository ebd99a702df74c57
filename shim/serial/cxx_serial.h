// The serial library installs its header as <serial.h>, a name that the project's own
// src/serial.h and lib/serial.h take on the include path; reach the installed one directly.
#pragma once

#if __has_include(</usr/include/serial.h>)
#include </usr/include/serial.h>
#else
#error "serial library header (libcxx-serial-dev) not found"
#endif
