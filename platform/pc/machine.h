#pragma once
// The PC as the internal serial driver sees it: the port bus with its
// devices (platform/pc/port_bus.h) and the interrupt side -- vectors, the
// interrupt flag, the two 8259 controllers (platform/pc/interrupts.h).

#include "platform/pc/interrupts.h"
#include "platform/pc/port_bus.h"
