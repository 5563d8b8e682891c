#pragma once
// The PC as the internal serial driver sees it: the port bus with its
// devices (platform/port_bus.h) and the interrupt side -- vectors, the
// interrupt flag, the two 8259 controllers (platform/interrupts.h).

#include "platform/interrupts.h"
#include "platform/port_bus.h"
