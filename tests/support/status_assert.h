// gtest assertions on kv::Status: the failure names the call and the status's message.
#pragma once

#include <gtest/gtest.h>

#include "platform/base/status.h"

#define KV_ASSERT_OK(expr)                                    \
  do {                                                        \
    ::kv::Status _st = (expr);                                \
    ASSERT_TRUE(_st.ok()) << #expr << ": " << _st.ToString(); \
  } while (0)
#define KV_EXPECT_OK(expr)                                    \
  do {                                                        \
    ::kv::Status _st = (expr);                                \
    EXPECT_TRUE(_st.ok()) << #expr << ": " << _st.ToString(); \
  } while (0)
