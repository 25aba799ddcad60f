// The packed resources in the stub's initialised data, written at build time by
// gen-resources (tools/gen_resources) from src/resources: the message texts with the main
// dialog template behind them, and the password dialog template, each as raw DEFLATE that
// the inflater requests exactly to its last byte. No ZIP record signature occurs in them.
#pragma once

#include "platform/platform.h"
#include "base/messages.h"

// Entry i of the message table starts at resource_block + message_offsets[i]; entry 52
// (the main dialog template) also marks the end of the texts.
extern const int32_t message_offsets[MESSAGE_COUNT];
extern const uint8_t packed_resources[];
extern const int32_t packed_resources_size;
extern const uint8_t packed_password_template[];
extern const int32_t packed_password_template_size;
