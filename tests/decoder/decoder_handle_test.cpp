/*
 * Drives the decoder library's C interface through a handle's life cycle and checks the return
 * values, the handle's fields and the work memory. The path under test is handle set-up in a
 * caller's block, a size query that holds the settings and sizes the handle, set-up of the work
 * memory that starts the workers, then stop; each new set-up needs a new size query. Several tests
 * call the partition, layout and output-converter functions directly on a prepared handle. The
 * testing hooks for SIMD, processor count and thread creation take no handle, so each test that
 * sets one puts it back.
 */
#include "decoder/decoder_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "tests/core/watchdog.h"
#include "tests/decoder/decoder_test_util.h"

namespace vuk {
namespace {

using dec_test::decoder_under_test;
using dec_test::heap_block;
using dec_test::small_settings;

std::string size_name(uint32_t w, uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// Compares the raw bytes, so two settings are equal only if every field matches, the ones no test
// names included. That makes it a strict check that a refused call changed nothing.
bool same_settings(const decoder_settings& a, const decoder_settings& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(DecoderHandle, BlockSizeAndAlignment) {
  // The 63 spare bytes let the handle be aligned to 64 inside a block that starts anywhere. A base
  // 17 bytes past a boundary moves the handle up by 47, and the worst case, 1 past it, by 63,
  // which still leaves room for the whole structure.
  EXPECT_EQ(vd_get_h_size(), sizeof(decoder_handle) + 63);
  EXPECT_EQ(vd_get_version_n(), 0x02000700u);
  EXPECT_EQ(vd_inits_handle(nullptr, nullptr), nullptr);
  for (int offset : {0, 1, 17, 63}) {
    SCOPED_TRACE(offset);
    heap_block block(static_cast<int64_t>(vd_get_h_size()), offset);
    const decoder_settings s = small_settings();
    auto* h = static_cast<decoder_handle*>(vd_inits_handle(block.base, &s));
    ASSERT_NE(h, nullptr);
    const auto addr = reinterpret_cast<uintptr_t>(h);
    EXPECT_EQ(addr % 64, 0u);
    EXPECT_LT(addr - reinterpret_cast<uintptr_t>(block.base), 64u);
    // Settings handed over here are held by the handle but do not size it; only a size query moves
    // the state on, so set-up of the work memory would still be refused.
    EXPECT_EQ(h->state, handle_unset);
    EXPECT_EQ(h->packet.key_frame, 1u);
    EXPECT_EQ(h->thread_map[0], 1);
    EXPECT_EQ(h->threads[31].handle, h);
    EXPECT_EQ(h->threads[31].thread_index, 31u);
    EXPECT_EQ(h->error_flag, 0u);
    EXPECT_EQ(h->work_size, 0);
    EXPECT_EQ(h->ops, &decoder_library_ops());
  }
}

// The size rule, the same for the handle's set-up and the size query.
TEST(DecoderHandle, SizeRule) {
  struct row {
    uint32_t width, height;
    bool accepted;
  };
  // The rows follow one rule: both sides are even and not zero, are rounded up to a multiple of
  // 16, and the rounded size must lie between 64x32 and 16384x16384. So 50x20 passes as 64x32,
  // while 48x32 stays 48 wide and fails. 0xFFFFFFFE is even, but rounding it up in 32 bits would
  // wrap to 0, so the limit has to hold against that as well.
  const row rows[] = {
      {64, 48, true},          {65, 48, false},      {64, 47, false},    {0, 48, false},
      {64, 0, false},          {50, 20, true},       {62, 30, true},     {48, 32, false},
      {64, 16, false},         {16384, 16384, true}, {16386, 64, false}, {0xFFFFFFFE, 64, false},
      {64, 0xFFFFFFFE, false}, {2, 2, false},        {16384, 32, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(size_name(r.width, r.height));
    const decoder_settings s = small_settings(r.width, r.height);
    // With settings given, a refused size yields no handle at all; the second handle is made
    // without settings, so there the same refusal has to show in the size query's result and in
    // the state.
    decoder_under_test with(&s);
    EXPECT_EQ(with.h != nullptr, r.accepted);
    decoder_under_test e;
    EXPECT_EQ(vd_get_cur_mem_size(e.h, &s) > 0, r.accepted);
    EXPECT_EQ(e.h->state, r.accepted ? handle_sized : handle_unset);
  }
}

// The output words the size query checks for the settings' code, tried as
// set-up will apply them; a refusal changes no setting and leaves the handle
// unsized, even one that a good query had sized.
TEST(DecoderHandle, SizeQueryOutputRefusals) {
  struct row {
    const char* name;
    uint32_t code;
    int32_t pitch, lines;
    bool accepted;
    int32_t pitch_in_force, lines_in_force;
  };
  // The last two columns are what set-up puts in force, with zeros replaced by defaults: 64 by 48
  // here, but a pitch of 128 for code 12, whose pitch must be even and at least twice the width.
  // For codes 6 and 10 the magnitude of a non-zero line count must reach the height, so -48 passes
  // and -47 does not; the RGB code takes -1.
  const row rows[] = {
      {"format 13", 13, 0, 0, false, 0, 0},
      {"format 2^32-1", 0xFFFFFFFF, 0, 0, false, 0, 0},
      {"pitch below the width", 6, 63, 0, false, 0, 0},
      {"pitch at the width", 6, 64, 0, true, 64, 48},
      {"negative pitch", 3, -64, 0, false, 0, 0},
      {"odd code-12 pitch", 12, 129, 0, false, 0, 0},
      {"even code-12 pitch", 12, 130, 0, true, 130, 48},
      {"code-12 pitch below twice the width", 12, 126, 0, false, 0, 0},
      {"code-6 lines below the height", 6, 0, 47, false, 0, 0},
      {"code-6 lines -H", 6, 0, -48, true, 64, -48},
      {"code-10 lines below the height", 10, 0, -47, false, 0, 0},
      {"RGB lines -1", 0, 0, -1, true, 64, -1},
      {"RGB zeros give the defaults", 0, 0, 0, true, 64, 48},
      {"planar zeros give the defaults", 5, 0, 0, true, 64, 48},
      {"code 12 zeros give the defaults", 12, 0, 0, true, 128, 48},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    decoder_settings s = small_settings(64, 48);
    s.output_format = r.code;
    s.output_pitch[0] = r.pitch;
    s.output_lines[0] = r.lines;
    decoder_under_test e;
    // A good query of another size comes first, so that a refusal has something to undo: the
    // settings must still be those of 128x64, yet the state must fall back from sized to unset.
    const decoder_settings good = small_settings(128, 64);
    ASSERT_GT(vd_get_cur_mem_size(e.h, &good), 0u);
    const decoder_settings before = e.h->settings;
    EXPECT_EQ(vd_get_cur_mem_size(e.h, &s) > 0, r.accepted);
    if (!r.accepted) {
      EXPECT_TRUE(same_settings(e.h->settings, before));
      EXPECT_EQ(e.h->state, handle_unset);
      // Real memory is passed so that the refusal can only come from the handle's state and not
      // from a null pointer.
      heap_block work(1 << 20, 0);
      EXPECT_EQ(vd_init_mem_data(e.h, work.base), 0);
      continue;
    }
    ASSERT_EQ(e.start(s), 1);
    decoder_settings out{};
    vd_get_cur_settings(e.h, &out);
    EXPECT_EQ(out.output_format, r.code);
    EXPECT_EQ(out.output_pitch[0], r.pitch_in_force);
    EXPECT_EQ(out.output_lines[0], r.lines_in_force);
  }
}

// Without SSE4.1 the query refuses: the settings copy stays, the handle is
// not sized, and nothing can be set up.
TEST(DecoderHandle, SizeQueryWithoutSse41) {
  decoder_under_test e;
  const decoder_settings good = small_settings(128, 64);
  ASSERT_GT(vd_get_cur_mem_size(e.h, &good), 0u);
  const decoder_settings before = e.h->settings;
  const decoder_settings s = small_settings(64, 48);
  testing_hooks::force_simd_absent(true);
  EXPECT_EQ(vd_get_cur_mem_size(e.h, &s), 0u);
  // The hook is cleared right after the one call it is meant for; left on, it would also make the
  // last query of this test fail.
  testing_hooks::force_simd_absent(false);
  EXPECT_TRUE(same_settings(e.h->settings, before));
  // The flag still holds the 1 from the good query, which shows that the refused one did not write
  // its finding into the settings.
  EXPECT_EQ(e.h->settings.simd_flag, 1u);
  EXPECT_EQ(e.h->state, handle_unset);
  heap_block work(1 << 20, 0);
  EXPECT_EQ(vd_init_mem_data(e.h, work.base), 0);
  EXPECT_GT(vd_get_cur_mem_size(e.h, &s), 0u);
}

// What the handle holds of the caller's settings, through the handle's
// set-up and through the size query alike.
TEST(DecoderHandle, HeldSettings) {
  struct row {
    uint32_t width, height, threads, ref_count;
    int processors;
    uint32_t held_w, held_h, width_pad, height_pad, held_threads, held_ref;
  };
  // In the first row 1918 becomes 1920 with a pad of 2, 1080 becomes 1088 with a pad of 8, 0
  // threads means the 8 processors, and 20 references are cut to 16. The held thread counts agree
  // with a cap of 32 and of one thread per 32 samples of the smaller held side: 64x48 gives 48 /
  // 32 = 1, and 208x400 gives 208 / 32 = 6 although 40 were asked for.
  const row rows[] = {
      {1918, 1080, 0, 20, 8, 1920, 1088, 2, 8, 8, 16},
      {1920, 1080, 40, 0, 8, 1920, 1088, 0, 8, 32, 0},
      {1920, 1080, 0xFFFFFFFF, 3, 8, 1920, 1088, 0, 8, 32, 3},
      {1920, 1080, 0, 16, 3, 1920, 1088, 0, 8, 3, 16},
      {64, 48, 4, 1, 8, 64, 48, 0, 0, 1, 1},
      {50, 20, 0, 1, 8, 64, 32, 14, 12, 1, 1},
      {200, 400, 40, 2, 8, 208, 400, 8, 0, 6, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(size_name(r.width, r.height) + " T" + std::to_string(r.threads));
    testing_hooks::set_processor_count(r.processors);
    decoder_settings s = small_settings(r.width, r.height, r.threads);
    s.ref_count = r.ref_count;
    s.simd_flag = 77;
    decoder_under_test with(&s);
    decoder_under_test queried;
    ASSERT_GT(vd_get_cur_mem_size(queried.h, &s), 0u);
    for (const decoder_handle* h : {with.h, queried.h}) {
      EXPECT_EQ(h->settings.width, r.held_w);
      EXPECT_EQ(h->settings.height, r.held_h);
      EXPECT_EQ(h->width_pad, r.width_pad);
      EXPECT_EQ(h->height_pad, r.height_pad);
      EXPECT_EQ(h->settings.threads, r.held_threads);
      EXPECT_EQ(h->settings.ref_count, r.held_ref);
      decoder_settings out{};
      // These three values are markers: the settings call leaves the caller's thread count, SIMD
      // flag and reference count untouched, so they must come back unchanged below.
      out.threads = 99;
      out.simd_flag = 98;
      out.ref_count = 97;
      vd_get_cur_settings(const_cast<decoder_handle*>(h), &out);
      // The reported width is the padded one but the reported height is the caller's own:
      // 1918x1080 is reported as 1920x1080, while the handle itself holds 1920x1088.
      EXPECT_EQ(out.width, r.held_w);
      EXPECT_EQ(out.height, r.height);
      EXPECT_EQ(out.threads, 99u);
      EXPECT_EQ(out.simd_flag, 98u);
      EXPECT_EQ(out.ref_count, 97u);
    }
    // The size query replaces the caller's 77 with its own finding and raises the error flag,
    // which handle set-up alone leaves at 0. These checks therefore apply to the queried handle
    // only.
    EXPECT_EQ(queried.h->settings.simd_flag, 1u);
    EXPECT_EQ(queried.h->error_flag, 1u);
    EXPECT_EQ(queried.h->log2_partitions, 0u);
  }
  // Without this, later tests in the process would go on seeing the 8 processors of the last row.
  testing_hooks::set_processor_count(0);
}

// A reference count of 0 allocates one picture; 20 allocates sixteen.
TEST(DecoderHandle, ReferencePicturesAllocated) {
  // A count of 0 is held as 0 in the settings, and the raise to one picture happens only when the
  // pool is laid out. The upper limit of 16 is already applied to the held count.
  for (auto [asked, slots] :
       {std::pair{0u, 1}, std::pair{1u, 1}, std::pair{5u, 5}, std::pair{20u, 16}}) {
    decoder_settings s = small_settings(64, 32);
    s.ref_count = asked;
    decoder_under_test e;
    ASSERT_EQ(e.start(s), 1);
    EXPECT_EQ(e.h->pool.list.slot_count, slots) << asked;
    EXPECT_EQ(get_reference_ages(&e.h->pool), e.h->pool.list.ages);
  }
}

// Partition groups through the handle: set-up maps one partition, a re-split
// to P partitions maps G groups over T threads.
TEST(DecoderHandle, ThreadMapAndGroups) {
  struct row {
    uint32_t size;
    int32_t threads, log2_partitions;
    uint32_t groups, group_size;
    std::vector<uint8_t> map;
  };
  // The number of groups is the largest power of two that exceeds neither the threads nor the
  // partitions, and groups times group size is the partition count: 5 threads and 8 partitions
  // give 4 groups of 2. Thread 0 holds 1, and group g above 0 puts g at thread g * (threads /
  // groups), rounded down. With 8 threads and 4 groups that is threads 2, 4 and 6 holding 1, 2 and
  // 3; a 0 marks a thread that starts no group.
  const row rows[] = {
      {512, 8, 0, 1, 1, {1}},
      {512, 8, 1, 2, 1, {1, 0, 0, 0, 1}},
      {512, 8, 2, 4, 1, {1, 0, 1, 0, 2, 0, 3}},
      {512, 8, 3, 8, 1, {1, 1, 2, 3, 4, 5, 6, 7}},
      {128, 4, 1, 2, 1, {1, 0, 1}},
      {128, 4, 3, 4, 2, {1, 1, 2, 3}},
      {96, 3, 3, 2, 4, {1, 1}},
      {96, 3, 1, 2, 1, {1, 1}},
      {160, 5, 1, 2, 1, {1, 0, 1}},
      {160, 5, 3, 4, 2, {1, 1, 2, 3}},
      {64, 1, 3, 1, 8, {1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.threads) + " threads, log2 " + std::to_string(r.log2_partitions));
    const decoder_settings s = small_settings(r.size, r.size, static_cast<uint32_t>(r.threads));
    decoder_under_test e;
    ASSERT_EQ(e.start(s), 1);
    ASSERT_EQ(e.h->settings.threads, uint32_t(r.threads));
    EXPECT_EQ(e.h->thread_map[0], 1);
    for (int t = 1; t < max_threads; ++t) EXPECT_EQ(e.h->thread_map[t], 0) << t;
    decoder_handle& h = *e.h;
    // The re-split runs on the same work block that set-up laid out for one partition, and the map
    // is built after it because it needs the group count the split has just chosen.
    init_partition_decoders(h.partitions, h.work_block, static_cast<int32_t>(r.size),
                            static_cast<int32_t>(r.size), r.threads, r.log2_partitions);
    build_decoder_thread_map(h, static_cast<int32_t>(h.partitions[0].group_count));
    EXPECT_EQ(h.partitions[0].group_count, r.groups);
    EXPECT_EQ(h.partitions[0].group_size, r.group_size);
    for (int t = 0; t < max_threads; ++t) {
      // Threads past the end of the row's list must hold 0 as well, so a leftover entry from the
      // earlier map would show.
      const uint8_t want = t < static_cast<int>(r.map.size()) ? r.map[t] : 0;
      EXPECT_EQ(h.thread_map[t], want) << t;
    }
  }
}

struct layout_row {
  uint32_t width, height, threads, ref_count;
};
const layout_row layout_rows[] = {
    {64, 32, 1, 0},    {64, 48, 2, 1},     {50, 20, 1, 3},
    {176, 144, 4, 16}, {1918, 1080, 8, 2}, {208, 400, 6, 5},
};

// The layout never runs past the queried size, for any base alignment, with
// the work memory flush against its allocation's end; neither do the
// re-splits of the shared planes.
TEST(DecoderHandle, LayoutFitsTheQueriedSize) {
  for (const layout_row& r : layout_rows) {
    for (int offset : {0, 1, 17, 63}) {
      if (r.width > 640 && offset != 17) continue;  // one unaligned run of the large size
      SCOPED_TRACE(size_name(r.width, r.height) + " T" + std::to_string(r.threads) + " +" +
                   std::to_string(offset));
      decoder_settings s = small_settings(r.width, r.height, r.threads);
      s.ref_count = r.ref_count;
      decoder_under_test e;
      ASSERT_EQ(e.start(s, offset), 1);
      decoder_handle& h = *e.h;
      uint8_t* const limit = e.work->base + e.work->size;
      const int32_t w = static_cast<int32_t>(h.settings.width);
      const int32_t ht = static_cast<int32_t>(h.settings.height);
      // A stream may change its partition count while the memory stays the same, so the split into
      // 1, 2, 4 and 8 partitions must each end inside the one block that the query sized.
      for (int log2p = 0; log2p <= 3; ++log2p) {
        uint8_t* end = init_partition_decoders(h.partitions, h.work_block, w, ht,
                                               static_cast<int32_t>(h.settings.threads), log2p);
        EXPECT_LE(end, limit);
      }
      // The workers are stopped before the modules are laid out again over the memory they work
      // on. The handle's fields and the memory outlive the stop, so the layout can be repeated on
      // the same base.
      vd_stop_decoder(e.h);
      uint8_t* end = layout_decoder_modules(h, e.work->base);
      ASSERT_NE(end, nullptr);
      EXPECT_LE(end, limit);
      // This bounds the query from the other side: it may exceed the real end by no more than one
      // slack per module and one extra, so a size that grew far too large would fail too.
      EXPECT_GE(end + decoder_module_slack * (decoder_work_modules + 1), limit);
    }
  }
}

// A work block smaller than the query asked for is refused before anything
// is written.
TEST(DecoderHandle, LayoutRefusedPastTheStoredSize) {
  decoder_under_test e;
  const decoder_settings s = small_settings(176, 144);
  const uint64_t size = vd_get_cur_mem_size(e.h, &s);
  ASSERT_GT(size, 0u);
  heap_block work(static_cast<int64_t>(size), 0, 0x3C);
  // Only the size stored in the handle shrinks, and the block keeps its full size. Set-up must
  // therefore compare its layout with the stored size, and the untouched 0x3C fill shows that it
  // does so before its first write.
  e.h->work_size = 4096;
  EXPECT_EQ(vd_init_mem_data(e.h, work.base), 0);
  EXPECT_TRUE(std::all_of(work.base, work.base + work.size, [](uint8_t b) { return b == 0x3C; }));
  EXPECT_EQ(e.h->state, handle_unset);
}

bool all_zero(const uint8_t* p, int64_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Every map of a motion field is zero, borders included.
void expect_field_zero(const block_maps_layout& f, int32_t w, int32_t h) {
  const block_map_geometry g = get_block_map_geometry(w, h);
  const uint8_t* outlines[3] = {f.outline_map4, f.outline_map8, f.outline_map16};
  for (int l = 0; l < 3; ++l)
    EXPECT_TRUE(all_zero(outlines[l] - g.stride[l] - 4, int64_t{g.rows[l]} * g.stride[l])) << l;
  const int64_t units = int64_t{g.rows[0]} * g.stride[0];
  EXPECT_TRUE(all_zero(f.reference_map - g.stride[0] - 4, units));
  // The step back is in vectors but the count is in bytes, at four bytes for each unit.
  EXPECT_TRUE(
      all_zero(reinterpret_cast<const uint8_t*>(f.vector_map - g.stride[0] - 4), 4 * units));
  const uint8_t* nodes[5] = {f.node_map_8, f.node_map_16, f.node_map_32, f.node_map_64,
                             f.superblock_map};
  for (int k = 0; k < 5; ++k) {
    // The superblock map has the dimensions of the 64-sample node map, so index 4 reuses geometry
    // level 3. These maps have no border, hence no step back.
    const int m = std::min(k, 3);
    EXPECT_TRUE(all_zero(nodes[k], int64_t{g.node_w[m]} * g.node_h[m])) << k;
  }
}

// Set-up on poisoned memory leaves every shared plane and map, both motion
// fields and every picture of the pool zero, whichever thread zeroed which
// share; a re-split zeroes the shared planes again.
TEST(DecoderHandle, SetUpZeroesPlanesAndMaps) {
  for (uint32_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE("T=" + std::to_string(threads));
    // The side of 256 is needed for the widest case: 256 / 32 allows 8 threads, and a smaller
    // picture would be cut to fewer, which the assertion on the thread count below would catch.
    const int32_t w = 256, ht = 256;
    decoder_settings s = small_settings(w, ht, threads);
    s.ref_count = 3;
    decoder_under_test e;
    ASSERT_EQ(e.start(s, 5), 1);
    decoder_handle& h = *e.h;
    ASSERT_EQ(h.settings.threads, threads);
    const level_planes_plan plan = plan_level_planes(w, ht, true);
    // The start of the shared block is recovered from the first luma band pointer by taking off
    // that band's offset in the plan, so that the whole plan can be checked, gaps between the
    // planes included.
    uint8_t* planes =
        reinterpret_cast<uint8_t*>(h.partitions[0].band_planes[plane_luma].value[0]) -
        plan.value[plane_luma][0];
    EXPECT_TRUE(all_zero(planes, plan.size));
    // One pair of fields, which every decoder shares.
    for (const side_info_decoder& d : h.side_info) EXPECT_EQ(d.fields, h.side_info[0].fields);
    for (const block_maps_layout& f : h.side_info[0].fields->maps) expect_field_zero(f, w, ht);
    for (int slot = 0; slot <= h.pool.list.slot_count; ++slot) {
      // The index one past the last slot stands for the current picture, so with three references
      // four pictures are checked.
      const frame_planes& f = slot < h.pool.list.slot_count ? h.pool.slots[slot] : h.pool.current;
      for (int p = 0; p < 3; ++p) {
        const int chroma = p != plane_luma;
        const auto* block =
            reinterpret_cast<const uint8_t*>(f.planes[p][0] - level_origin_offset(w, 0, chroma));
        EXPECT_TRUE(all_zero(block, 2 * level_plane_size(w, ht, 0, chroma))) << slot << " " << p;
      }
    }
    vd_stop_decoder(e.h);
    // The poison makes the second check meaningful: the planes were already zero from set-up, so
    // without it a re-split that cleared nothing would pass.
    std::memset(planes, 0x77, static_cast<size_t>(plan.size));
    init_partition_decoders(h.partitions, h.work_block, w, ht, 2, 2);
    EXPECT_TRUE(all_zero(planes, plan.size));
  }
}

// The size query forms no address in the work memory and writes none.
TEST(DecoderHandle, SizeQueryWritesNoWorkMemory) {
  decoder_under_test e;
  ASSERT_EQ(e.start(small_settings(176, 144, 2)), 1);
  vd_stop_decoder(e.h);
  std::memset(e.work->base, 0x6B, static_cast<size_t>(e.work->size));
  // One size smaller and one larger than the memory still attached to the handle; the larger query
  // in particular has to do its sums without that block.
  for (const decoder_settings& s : {small_settings(64, 32), small_settings(1920, 1080)})
    EXPECT_GT(vd_get_cur_mem_size(e.h, &s), 0u);
  EXPECT_TRUE(
      std::all_of(e.work->base, e.work->base + e.work->size, [](uint8_t b) { return b == 0x6B; }));
}

enum class call { size, start, start_failing, stop, decode, set_format, set_pitch };

struct step {
  call what;
  int64_t result;  // size: 1 for any size, 0 for a refusal; stop and set_pitch: unused
  uint32_t state;  // the handle's state afterwards
};

// Call sequences of the life cycle: the refusal values, the states, no hang.
TEST(DecoderHandle, LifeCycleSequences) {
  struct sequence {
    const char* name;
    std::vector<step> steps;
  };
  const uint32_t unset = handle_unset, sized = handle_sized, running = handle_running,
                 stopped = handle_stopped;
  // Read together, the rows give the rules. A set-up succeeds only from the sized state; running,
  // stopping or a failed set-up each use up the query, so a new one is needed. A query on a
  // running decoder is refused and leaves it running, and a stop changes the state only when the
  // decoder runs. The format setter works only while running.
  const sequence sequences[] = {
      {"decode before set-up",
       {{call::decode, 1, unset}, {call::size, 1, sized}, {call::decode, 1, sized}}},
      {"set-up without a size query", {{call::start, 0, unset}}},
      {"set-up twice",
       {{call::size, 1, sized},
        {call::start, 1, running},
        {call::start, 0, running},
        {call::decode, 1, running},
        {call::stop, 0, stopped}}},
      {"stop twice",
       {{call::size, 1, sized},
        {call::start, 1, running},
        {call::stop, 0, stopped},
        {call::stop, 0, stopped},
        {call::decode, 1, stopped}}},
      {"stop before set-up",
       {{call::stop, 0, unset},
        {call::size, 1, sized},
        {call::stop, 0, sized},
        {call::start, 1, running}}},
      {"size query while running",
       {{call::size, 1, sized},
        {call::start, 1, running},
        {call::size, 0, running},
        {call::stop, 0, stopped},
        {call::size, 1, sized},
        {call::start, 1, running}}},
      {"set-up after a stop without a size query",
       {{call::size, 1, sized},
        {call::start, 1, running},
        {call::stop, 0, stopped},
        {call::start, 0, stopped},
        {call::size, 1, sized},
        {call::start, 1, running}}},
      {"set-up after a failed set-up without a size query",
       {{call::size, 1, sized},
        {call::start_failing, 0, unset},
        {call::stop, 0, unset},
        {call::start, 0, unset},
        {call::size, 1, sized},
        {call::start, 1, running}}},
      {"output setters before set-up",
       {{call::set_format, 0, unset},
        {call::set_pitch, 0, unset},
        {call::size, 1, sized},
        {call::set_format, 0, sized},
        {call::set_pitch, 0, sized},
        {call::start, 1, running},
        {call::set_format, 1, running},
        {call::stop, 0, stopped},
        {call::set_format, 0, stopped}}},
  };
  // The 64x64 size with 2 threads gives exactly one worker, so the failing set-up has a thread to
  // fail on. At 64x32 the count would be cut to 1 and no worker would exist.
  const decoder_settings s = small_settings(64, 64, 2);
  for (const sequence& q : sequences) {
    SCOPED_TRACE(q.name);
    decoder_under_test e;
    heap_block work(1, 0);
    std::unique_ptr<heap_block> memory;
    int index = 0;
    for (const step& st : q.steps) {
      SCOPED_TRACE(index++);
      switch (st.what) {
        case call::size: {
          const uint64_t size = vd_get_cur_mem_size(e.h, &s);
          EXPECT_EQ(size > 0, st.result != 0);
          // Replacing the block frees the old one, which no worker can be using: a running decoder
          // refuses the query, so the size is 0 and the block stays.
          if (size > 0) memory = std::make_unique<heap_block>(static_cast<int64_t>(size), 3);
          break;
        }
        case call::start:
        case call::start_failing:
          if (st.what == call::start_failing) testing_hooks::fail_thread_creation_at(1);
          EXPECT_EQ(vd_init_mem_data(e.h, memory ? memory->base : work.base), st.result);
          testing_hooks::fail_thread_creation_at(-1);
          break;
        case call::stop:
          vd_stop_decoder(e.h);
          break;
        case call::decode: {
          // The packet's first byte has the key-picture bit 0x20 set, yet the call returns 1 in
          // each state tried, the running one included. The output must stay zero each time.
          const uint8_t packet[4] = {0x24, 0, 0, 0};
          uint8_t out[64] = {};
          EXPECT_EQ(vd_process_dec_frame(e.h, packet, sizeof(packet), nullptr, out),
                    uint32_t(st.result));
          EXPECT_TRUE(all_zero(out, sizeof(out)));
          break;
        }
        case call::set_format:
          EXPECT_EQ(vd_set_output_format(e.h, VUK1DEC_OUTPUT_I420_16), st.result);
          break;
        case call::set_pitch: {
          const decoder_settings before = e.h->settings;
          const int32_t pitches[1] = {200};
          const int32_t lines[1] = {60};
          vd_set_output_pitch(e.h, pitches, lines, 1);
          EXPECT_TRUE(same_settings(e.h->settings, before));
          break;
        }
      }
      EXPECT_EQ(e.h->state, st.state);
      EXPECT_EQ(e.h->threads[0].sync.worker_count, st.state == running ? 1 : 0);
    }
  }
}

TEST(DecoderHandle, NullArguments) {
  const decoder_settings s = small_settings();
  EXPECT_EQ(vd_inits_handle(nullptr, &s), nullptr);
  EXPECT_EQ(vd_get_cur_mem_size(nullptr, &s), 0u);
  EXPECT_EQ(vd_init_mem_data(nullptr, nullptr), 0);
  EXPECT_EQ(vd_set_output_format(nullptr, 6), 0);
  vd_set_output_pitch(nullptr, nullptr, nullptr, 4);
  EXPECT_EQ(vd_process_dec_frame(nullptr, nullptr, 0, nullptr, nullptr), 1u);
  vd_stop_decoder(nullptr);
  decoder_settings out = small_settings(2, 2);
  vd_get_cur_settings(nullptr, &out);
  EXPECT_TRUE(same_settings(out, small_settings(2, 2)));
  decoder_under_test e;
  EXPECT_EQ(vd_get_cur_mem_size(e.h, nullptr), 0u);
  ASSERT_GT(vd_get_cur_mem_size(e.h, &s), 0u);
  // A null block is refused without spending the query: the handle stays sized, unlike after a
  // set-up refused for its size.
  EXPECT_EQ(vd_init_mem_data(e.h, nullptr), 0);
  EXPECT_EQ(e.h->state, handle_sized);
  vd_get_cur_settings(e.h, nullptr);
  ASSERT_EQ(e.start(s), 1);
  vd_set_output_pitch(e.h, nullptr, nullptr, 2);
  EXPECT_EQ(vd_process_dec_frame(e.h, nullptr, 0, nullptr, nullptr), 1u);
}

// A worker that cannot be created, at each index (0: the barrier), makes the
// set-up return 0 with nothing left running; a new size query and set-up
// then work. Each index runs under a watchdog, so a start that hangs fails
// the test.
TEST(DecoderHandle, ThreadCreationFailure) {
  const decoder_settings s = small_settings(256, 256, 8);
  // Eight threads mean seven workers, as the caller is the eighth, so indices 0 to 7 cover the
  // barrier and each worker in turn.
  for (int index = 0; index < 8; ++index) {
    SCOPED_TRACE(index);
    test::expect_bounded(60, [&] {
      decoder_under_test e;
      const uint64_t size = vd_get_cur_mem_size(e.h, &s);
      ASSERT_GT(size, 0u);
      heap_block work(static_cast<int64_t>(size), 0);
      // A handle that has run before.
      ASSERT_EQ(vd_init_mem_data(e.h, work.base), 1);
      // The handle has already run once, so the failing start meets the fields a finished run left
      // behind and not those of a fresh handle.
      vd_stop_decoder(e.h);
      ASSERT_EQ(vd_get_cur_mem_size(e.h, &s), size);
      testing_hooks::fail_thread_creation_at(index);
      EXPECT_EQ(vd_init_mem_data(e.h, work.base), 0);
      testing_hooks::fail_thread_creation_at(-1);
      EXPECT_EQ(e.h->state, handle_unset);
      EXPECT_EQ(e.h->threads[0].sync.worker_count, 0);
      vd_stop_decoder(e.h);
      EXPECT_EQ(vd_init_mem_data(e.h, work.base), 0);
      ASSERT_EQ(vd_get_cur_mem_size(e.h, &s), size);
      ASSERT_EQ(vd_init_mem_data(e.h, work.base), 1);
      EXPECT_EQ(e.h->threads[0].sync.worker_count, 7);
      vd_stop_decoder(e.h);
    });
  }
}

// Workers start and stop on 1, 2, 8 and 32 threads, twice on one handle.
TEST(DecoderHandle, StartStopOnThreads) {
  for (uint32_t threads : {1u, 2u, 8u, 32u}) {
    SCOPED_TRACE(threads);
    // 32 threads need a side of 32 * 32 = 1024 samples; 256 is enough for 8. On smaller pictures
    // the count would be cut and the checks below would fail.
    const uint32_t size = threads == 32 ? 1024 : 256;
    const decoder_settings s = small_settings(size, size, threads);
    decoder_under_test e;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(e.start(s), 1);
      EXPECT_EQ(e.h->settings.threads, threads);
      EXPECT_EQ(e.h->threads[0].sync.worker_count, int32_t(threads) - 1);
      EXPECT_EQ(e.h->output[0].thread_count, int32_t(threads));
      EXPECT_EQ(e.h->transform[0].thread_count, threads);
      vd_stop_decoder(e.h);
      EXPECT_EQ(e.h->threads[0].sync.worker_count, 0);
      EXPECT_EQ(e.h->state, handle_stopped);
    }
  }
}

// Set-up awaits a key packet and leaves the contexts and quantiser-base
// state to it: the key packet resets those of the partitions it decodes
// (DecoderGate.CallerBlocksOfAnyContent decodes from blocks of any content).
TEST(DecoderHandle, SetUpAwaitsAKeyPacket) {
  decoder_under_test e;
  const decoder_settings s = small_settings(64, 32);
  ASSERT_GT(vd_get_cur_mem_size(e.h, &s), 0u);
  heap_block work(static_cast<int64_t>(e.h->work_size), 0);
  ASSERT_EQ(vd_init_mem_data(e.h, work.base), 1);
  // The raised flag is how the handle awaits its first key packet; the size query has already set
  // it and set-up must not clear it.
  EXPECT_EQ(e.h->error_flag, 1u);
  EXPECT_EQ(e.h->log2_partitions, 0u);
  EXPECT_EQ(e.h->partitions[0].partition_count, 1u);
  EXPECT_EQ(e.h->partitions[0].side_info, e.h->side_info);
  EXPECT_EQ(e.h->side_info[3].reference_ages, e.h->pool.list.ages);
  // The transform reads the partitions' shared planes.
  const level_plane_sets& sets = decoder_band_plane_tables(e.h->partitions);
  // A 64x32 picture holds a single thread, so transform slot 0 is the only one in use.
  for (int t = 0; t < 1; ++t)
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(e.h->transform[t].planes[p].start_value[1], sets[p].value[1]);
      EXPECT_EQ(e.h->transform[t].planes[p].start_ref[2], sets[p].ref[2]);
      EXPECT_EQ(e.h->transform[t].planes[p].start_type_map[0], sets[p].type_map[0]);
    }
}

// A handle takes another stage table only before its size query; the size
// query asks the table for the side information's memory.
TEST(DecoderHandle, StageTableOnlyBeforeTheSizeQuery) {
  // The handle keeps the address of the table and does not copy it, so the table must outlive the
  // handle; hence it is static.
  static decoder_stage_ops doubled = decoder_library_ops();
  doubled.side_info_decoders_mem_size = [](int32_t w, int32_t h) -> int64_t {
    return decoder_library_ops().side_info_decoders_mem_size(w, h) + 4096;
  };
  const decoder_settings s = small_settings(64, 32);
  decoder_under_test plain;
  const uint64_t size = vd_get_cur_mem_size(plain.h, &s);
  decoder_under_test e;
  set_decoder_stage_ops(e.h, &doubled);
  EXPECT_EQ(e.h->ops, &doubled);
  EXPECT_EQ(vd_get_cur_mem_size(e.h, &s), size + 4096);
  // The query has now computed the memory with this table's sizes. A switch here could make the
  // layout disagree with the stored size, so the call is ignored until the decoder has been
  // stopped.
  set_decoder_stage_ops(e.h, &decoder_library_ops());
  EXPECT_EQ(e.h->ops, &doubled);
  ASSERT_EQ(e.start(s), 1);
  set_decoder_stage_ops(e.h, &decoder_library_ops());
  EXPECT_EQ(e.h->ops, &doubled);
  vd_stop_decoder(e.h);
  set_decoder_stage_ops(e.h, &decoder_library_ops());
  EXPECT_EQ(e.h->ops, &decoder_library_ops());
}

decoder_settings current(decoder_handle* h) {
  // Starts from zeros, so the fields that the settings call does not write are equal in any two
  // results and do not disturb a comparison.
  decoder_settings out{};
  vd_get_cur_settings(h, &out);
  return out;
}

// Pitches and line counts through the public API, for a code of each pitch
// unit (pixels, bytes, 16-bit words): refused values keep the previous ones,
// zeros give the defaults, six planes copy four.
TEST(DecoderHandle, OutputPitchesAndLines) {
  for (uint32_t code : {3u, 6u, 10u}) {
    SCOPED_TRACE(code);
    decoder_settings s = small_settings(64, 48);
    s.output_format = code;
    decoder_under_test e;
    ASSERT_GT(vd_get_cur_mem_size(e.h, &s), 0u);
    EXPECT_EQ(current(e.h).output_pitch[0], 0);  // the settings until set-up
    heap_block work(static_cast<int64_t>(e.h->work_size), 0);
    ASSERT_EQ(vd_init_mem_data(e.h, work.base), 1);
    EXPECT_EQ(current(e.h).output_pitch[0], 64);
    EXPECT_EQ(current(e.h).output_lines[0], 48);

    const int32_t wide[1] = {100};
    const int32_t zero[1] = {0};
    vd_set_output_pitch(e.h, wide, zero, 1);
    EXPECT_EQ(current(e.h).output_pitch[0], 100);
    EXPECT_EQ(current(e.h).output_lines[0], 48);
    EXPECT_EQ(e.h->settings.output_pitch[0], 100);

    const int32_t narrow[1] = {63};
    vd_set_output_pitch(e.h, narrow, nullptr, 1);
    EXPECT_EQ(current(e.h).output_pitch[0], 100);
    // The list is taken whole or not at all: the -1 in second place also keeps the valid 120 in
    // first place from being applied, so the pitch stays 100.
    const int32_t partly_bad[2] = {120, -1};
    vd_set_output_pitch(e.h, partly_bad, nullptr, 2);
    EXPECT_EQ(current(e.h).output_pitch[0], 100);
    EXPECT_EQ(e.h->settings.output_pitch[0], 100);
    vd_set_output_pitch(e.h, zero, nullptr, 1);
    EXPECT_EQ(current(e.h).output_pitch[0], 64);

    const int32_t short_lines[1] = {47};
    vd_set_output_pitch(e.h, nullptr, short_lines, 1);
    // The RGB code accepts 47 lines for a 48-line picture, while the two planar codes refuse it
    // and keep 48.
    EXPECT_EQ(current(e.h).output_lines[0], code == 3 ? 47 : 48);

    const int32_t six_pitches[6] = {80, 81, 82, 83, 84, 85};
    const int32_t six_lines[6] = {48, 2, 3, 4, 5, 6};
    vd_set_output_pitch(e.h, six_pitches, six_lines, 6);
    const decoder_settings out = current(e.h);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(out.output_pitch[i], six_pitches[i]) << i;
      EXPECT_EQ(out.output_lines[i], six_lines[i]) << i;
      EXPECT_EQ(e.h->settings.output_pitch[i], six_pitches[i]);
      EXPECT_EQ(e.h->settings.output_lines[i], six_lines[i]);
    }
    EXPECT_EQ(out.output_format, code);
  }
}

// A picture of distinct rows in the pool's current frame, converted by the
// handle's slots.
std::vector<uint8_t> convert(decoder_handle* h, size_t bytes) {
  frame_planes* f = get_current_frame(&h->pool);
  for (int p = 0; p < 3; ++p) {
    const int chroma = p != plane_luma;
    const int32_t pitch = level_pitch(64, 0, chroma);
    for (int y = 0; y < (chroma ? 24 : 48); ++y)
      for (int x = 0; x < (chroma ? 32 : 64); ++x)
        f->planes[p][0][y * pitch + x] = static_cast<int16_t>(16 * ((y * 5 + x + 40 * p) & 255));
  }
  std::vector<uint8_t> out(bytes, 0);
  // Slot 0 alone converts the whole picture because 64x48 holds a single thread.
  run_output_converter(&h->output[0], out.data(), f);
  return out;
}

// A first line count of -H turns RGB output top-down and leaves planar
// output as it was; a format change that the line count forbids, or an
// unknown code, keeps the converter.
TEST(DecoderHandle, LineCountSignAndFormatChanges) {
  decoder_settings s = small_settings(64, 48);
  s.output_format = VUK1DEC_OUTPUT_RGB24;
  decoder_under_test e;
  ASSERT_EQ(e.start(s), 1);
  const size_t rgb_bytes = 64 * 48 * 3;
  const std::vector<uint8_t> bottom_up = convert(e.h, rgb_bytes);
  const int32_t minus_h[1] = {-48};
  vd_set_output_pitch(e.h, nullptr, minus_h, 1);
  EXPECT_EQ(e.h->output[0].lines_sign, -1);
  const std::vector<uint8_t> top_down = convert(e.h, rgb_bytes);
  for (int y = 0; y < 48; ++y)
    EXPECT_TRUE(std::equal(top_down.begin() + y * 192, top_down.begin() + (y + 1) * 192,
                           bottom_up.begin() + (47 - y) * 192))
        << y;

  // This change passes with -48 still in force, as its magnitude reaches the height. The positive
  // count set afterwards must give the same planar bytes.
  ASSERT_EQ(vd_set_output_format(e.h, VUK1DEC_OUTPUT_I420), 1);
  const size_t i420_bytes = 64 * 48 * 3 / 2;
  const std::vector<uint8_t> planar_minus = convert(e.h, i420_bytes);
  const int32_t plus_h[1] = {48};
  vd_set_output_pitch(e.h, nullptr, plus_h, 1);
  EXPECT_EQ(convert(e.h, i420_bytes), planar_minus);

  ASSERT_EQ(vd_set_output_format(e.h, VUK1DEC_OUTPUT_RGB24), 1);
  const int32_t minus_one[1] = {-1};
  vd_set_output_pitch(e.h, nullptr, minus_one, 1);
  EXPECT_EQ(current(e.h).output_lines[0], -1);
  const output_converter_fn rgb = e.h->output[0].converter;
  // I420 is refused because the line count of -1 is below the height; the other two are not valid
  // codes. The YUY2 change after the loop succeeds with the same -1, so that limit is not one for
  // all formats.
  for (int32_t code : {VUK1DEC_OUTPUT_I420, VUK1DEC_OUTPUT_FORMATS, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(vd_set_output_format(e.h, code), 0);
    EXPECT_EQ(e.h->output[0].converter, rgb);
    EXPECT_EQ(e.h->output[0].format_code, VUK1DEC_OUTPUT_RGB24);
    EXPECT_EQ(current(e.h).output_format, uint32_t(VUK1DEC_OUTPUT_RGB24));
  }
  EXPECT_EQ(vd_set_output_format(e.h, VUK1DEC_OUTPUT_YUY2), 1);
  EXPECT_EQ(current(e.h).output_format, uint32_t(VUK1DEC_OUTPUT_YUY2));
}

// With no count, only the bottom-up flag is derived again.
TEST(DecoderHandle, PitchCallWithoutCount) {
  decoder_settings s = small_settings(64, 48);
  s.output_format = VUK1DEC_OUTPUT_RGB24;
  s.output_lines[0] = -48;
  decoder_under_test e;
  ASSERT_EQ(e.start(s), 1);
  // The sign is overwritten by hand so that a call which did nothing would be noticed: it must
  // return to -1, derived from the stored line count of -48, while the 500 passed with a count of
  // 0 is ignored.
  e.h->output[0].lines_sign = 0;
  const decoder_settings before = current(e.h);
  const int32_t values[1] = {500};
  vd_set_output_pitch(e.h, values, values, 0);
  EXPECT_EQ(e.h->output[0].lines_sign, -1);
  EXPECT_TRUE(same_settings(current(e.h), before));
}

}  // namespace
}  // namespace vuk
