// The packed resources in the stub's initialised data, written at build time by
// gen-resources (tools/gen_resources) from src/resources: the message texts with the main
// dialog template behind them, and the password dialog template, each as raw DEFLATE that
// the inflater requests exactly to its last byte. No ZIP record signature occurs in them.
#pragma once

#include "platform/platform.h"
#include "startup/messages.h"

// Entry i of the message table starts at resource_block + message_offsets[i]; entry 52
// (the main dialog template) also marks the end of the texts.
extern const int32_t message_offsets[MESSAGE_COUNT];
extern const uint8_t packed_resources[];
extern const int32_t packed_resources_size;
extern const uint8_t packed_password_template[];
extern const int32_t packed_password_template_size;

// unpack_resources on a given stream: the guard bytes and every later step as for the
// built-in pack. Lets tests stage packs of other lengths.
void unpack_resource_stream(const uint8_t* packed, int32_t packed_size);
// unpack_password_template on a given stream.
void unpack_password_stream(const uint8_t* packed, int32_t packed_size, uint8_t* buffer);
