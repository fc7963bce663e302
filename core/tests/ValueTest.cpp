#include "core/Value.h"

#include <gtest/gtest.h>
