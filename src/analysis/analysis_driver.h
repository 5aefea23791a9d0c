// The frame analysis's per-frame steps around the decision passes: what
// every call does first (the level contexts only count bits, the kind, the
// source picture), the frame state that carries from picture to picture,
// the residual clears of a key frame, the hand-over of each thread's decision
// streams through the per-slice table, and the two plane-analysis stages of
// a decided picture with their barriers.
//
// Every thread calls these on its own context in the same order; only the
// top band's thread gets the analysis block, and it alone takes the
// frame-level steps that read every context.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"
#include "core/frame_pool.h"
#include "core/threads.h"

namespace vuk {

// Opens a call of kind `kind` (analysis_key .. analysis_pre): the three level
// contexts get no range encoder and a cleared state word, so the node coders
// only count; the kind is stored; kinds analysis_key and analysis_pre bind
// level 0 of the three source pyramids to the source picture's planes by
// position. Kinds analysis_intra and analysis_inter keep the binding of the
// pre-analysis of the same picture and ignore `source`.
void begin_frame_analysis(frame_analysis_context* ctx, const frame_planes* source, int32_t kind);

// The frame state a decided picture of kind 0, 1 or 2 starts with:
// stats_state (3 after a key frame, 2 after an intra frame, else kept) and
// frame_ref_level.
void start_frame_state(frame_analysis_context* ctx, int32_t kind);

// The frame state once the picture is decided: key and intra frames restart
// frames_since_intra and inter_frame_index at 0; an inter frame counts both
// on, the index from 15 back to 0.
void finish_frame_state(frame_analysis_context* ctx, int32_t kind);

// A key frame has no residual: zeroes the thread's band of plane `plane`'s
// level-0 residual plane, whole groups of 16 samples per row (a chroma row's
// last group may reach 8 samples into the right border).
void clear_residual_band(frame_analysis_context* ctx, int plane);

// Points the plane's cursors of all eight partitions at the starts of the
// thread's buffers (null for the partitions that have none).
void reset_partition_cursors(frame_analysis_context* ctx, int plane);

// Records in the per-slice table how many entries the thread appended to
// each of the plane's three streams of every partition (0 where a partition
// has no buffers).
void record_stream_lengths(frame_analysis_context* ctx, int plane);

// The luma plane analysis and the frame values of a decided picture: for a
// key frame the state, the residual clear, the source analysis with the
// merge, the brightness and macroblock weights and the key lambda (11
// barriers); for kinds 1 and 2 the state, the residual analysis, the
// residual statistics on the top band and the lambda of the kind (10
// barriers). `block` is the analysis block on the top band's thread, null on
// the others.
void analyse_frame_values(frame_analysis_context* ctx, thread_sync* sync, int32_t kind,
                          frame_analysis_block* block);

// The plane analysis of one chroma plane (planes[plane_cr] or
// planes[plane_cb]) of a decided picture, then one barrier: the source for a
// key frame, whose residual band it clears first, the residual otherwise (7
// barriers).
void analyse_chroma_frame_plane(frame_analysis_context* ctx, int plane, thread_sync* sync,
                                int32_t kind);

// The decision of a picture of kind 0, 1 or 2 on every thread: the plane
// analyses and frame values, then per plane (luma, plane_cr, plane_cb) the
// first decision pass, the level exchange and the second pass, whose
// streams it counts into the per-slice table; then the frame state. 32
// barriers for a key frame, 31 otherwise.
void analyse_frame(frame_analysis_context* ctx, thread_sync* sync, int32_t kind,
                   frame_analysis_block* block);

// The frame road's entries: thread 0 with the analysis block, each worker
// with its own context. Kinds 0, 1 and 2 decide the picture (analyse_frame),
// kind 3 pre-analyses it (22 barriers).
void run_frame_analysis(frame_analysis_block* block, thread_sync* sync, const frame_planes* source,
                        int32_t kind);
void run_frame_analysis_worker(frame_analysis_context* ctx, thread_sync* sync,
                               const frame_planes* source, int32_t kind);

}  // namespace vuk
