#pragma once
// The console protocol in one include: the message and its codec, the
// catalogue of ids, and every payload layout with its typed record.

#include "protocol/nidi_catalogue.h"
#include "protocol/nidi_codec.h"
#include "protocol/nidi_layout.h"
#include "protocol/nidi_payloads_0_39.h"
#include "protocol/nidi_payloads_100_158.h"
#include "protocol/nidi_payloads_40_99.h"
#include "protocol/nidi_record.h"
