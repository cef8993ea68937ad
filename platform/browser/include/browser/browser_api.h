// Symbols the browser library exports.
#pragma once

#define OBROWSER_API __attribute__((visibility("default")))
