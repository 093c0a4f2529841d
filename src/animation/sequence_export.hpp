// The animated sequence export: the picture plan and its two writers.
#pragma once

#include "animation/gif_writer.hpp"
#include "animation/mp4_writer.hpp"
#include "animation/sequence_plan.hpp"
