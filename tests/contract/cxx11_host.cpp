// Builds only: a C++11 host can include the whole binary interface.
#include "zplugin.h"

int cxx11_host_slot = DECREATOR_SLOT_RELEASE;
