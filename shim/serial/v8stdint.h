// The packaged serial library includes this header but does not ship it.
#pragma once
#include <stdint.h>
