// EXPECT_RAISES(statement, type): the statement raises a framework exception
// of class `type`. Framework exceptions are thrown as pointers to objects on
// the heap, which the catcher must Delete(); gtest's EXPECT_THROW catches
// them and drops the pointer, so every such test leaked the exception.
#pragma once

#include <gtest/gtest.h>

#include "mfc/exceptions.h"

#define EXPECT_RAISES(statement, type)                                                                          \
  do {                                                                                                          \
    bool qelRaised = false;                                                                                     \
    try {                                                                                                       \
      static_cast<void>(statement);                                                                             \
    } catch (type * qelException) {                                                                             \
      qelRaised = true;                                                                                         \
      qelException->Delete();                                                                                   \
    } catch (CException * qelOther) {                                                                           \
      qelRaised = true;                                                                                         \
      ADD_FAILURE() << #statement " raised " << qelOther->GetRuntimeClass()->m_lpszClassName << ", not " #type; \
      qelOther->Delete();                                                                                       \
    }                                                                                                           \
    if (!qelRaised) ADD_FAILURE() << #statement " raised nothing; expected " #type;                             \
  } while (false)
