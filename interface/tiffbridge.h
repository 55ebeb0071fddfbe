/* tiffbridge: the one header a host includes. */
#ifndef TIFFBRIDGE_H
#define TIFFBRIDGE_H
#include "host_records.h"
#endif
