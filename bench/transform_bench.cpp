// Frame transform benchmark: run_frame_transform on a 1920 x 1080 picture in
// the intra, inter and decimation modes, on 1 and 8 threads; on 1 thread the
// line pipeline against the passes run one after another over the whole
// picture (same planes, same kernels).
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench.h"
#include "tests/transform/transform_frame.h"
#include "transform/transform_passes.h"

namespace vuk::bench {

namespace {

using testing_transform::transform_frame;

// What the workers need for a run, reached through their records' handle. The mode is fixed for
// the run, so changing it takes a new set of threads.
struct transform_loop {
  transform_frame* frame;
  frame_transform_context* contexts;
  int32_t mode;
};

// Waits at the barrier for each frame and leaves the loop when the barrier returns non-zero. Every
// thread passes the same picture and mode but its own context.
void transform_worker(thread_record* rec) {
  auto* loop = static_cast<transform_loop*>(rec->handle);
  while (barrier_sync(&rec->sync) == 0)
    run_frame_transform(&loop->contexts[rec->thread_index], &rec->sync, &loop->frame->picture,
                        loop->mode);
}

// Milliseconds per frame over at least `seconds`.
double time_transform(transform_frame& frame, int threads, int32_t mode, double seconds) {
  std::unique_ptr<frame_transform_context[]> contexts(new frame_transform_context[max_threads]);
  // The size depends on the thread count, so it is queried for each run. The 64 spare bytes leave
  // room to align the start.
  std::vector<uint8_t> work(static_cast<size_t>(frame_transform_size(contexts.get(), frame.width,
                                                                     frame.height, threads)) +
                            64);
  // Moves the start up to a 64-byte boundary. An address with remainder 16 advances by 48; one
  // already aligned advances by the full 64, which is why the spare must be 64 bytes and not 63.
  init_frame_transform(contexts.get(),
                       work.data() + 64 - reinterpret_cast<uintptr_t>(work.data()) % 64,
                       frame.width, frame.height, threads);
  bind_frame_transform_planes(contexts.get(), frame.sets);
  transform_loop loop{&frame, contexts.get(), mode};
  std::unique_ptr<thread_record[]> rec(new thread_record[max_threads]);
  // Plain new[] may leave the records' fields indeterminate, so all of them are cleared before the
  // handles and indices are filled in.
  std::memset(static_cast<void*>(rec.get()), 0, sizeof(thread_record) * max_threads);
  for (int i = 0; i < max_threads; ++i) {
    rec[i].handle = &loop;
    rec[i].thread_index = static_cast<uint32_t>(i);
  }
  init_sync_records(threads, rec.get());
  // No frame has run at this point; the 0 returned makes the caller print a ratio of 0.0 instead
  // of dividing by it.
  if (!start_worker_threads(threads, rec.get(), transform_worker)) return 0;
  const double ms = time_frames(
      [&] {
        // The timing thread stands in for thread 0. Its arrival at the barrier releases the
        // workers into the same frame, and it then runs its own part with context 0.
        barrier_sync(&rec[0].sync);
        run_frame_transform(&contexts[0], &rec[0].sync, &frame.picture, mode);
      },
      seconds);
  // Must come before the return: the workers still use `loop`, `rec`, the contexts and the work
  // memory, all of which are destroyed there.
  stop_worker_threads(rec.get());
  return ms;
}

// The same frame on one thread by the passes one after another, each over
// the whole picture.
double time_pass_sequence(transform_frame& frame, int32_t mode, double seconds) {
  // Only context 0 is used below, with no workers or barriers, but the array keeps the max_threads
  // size used in the threaded run.
  std::unique_ptr<frame_transform_context[]> contexts(new frame_transform_context[max_threads]);
  std::vector<uint8_t> work(
      static_cast<size_t>(frame_transform_size(contexts.get(), frame.width, frame.height, 1)) + 64);
  init_frame_transform(contexts.get(),
                       work.data() + 64 - reinterpret_cast<uintptr_t>(work.data()) % 64,
                       frame.width, frame.height, 1);
  bind_frame_transform_planes(contexts.get(), frame.sets);
  frame_transform_context& c = contexts[0];
  // Any mode other than intra counts as inter here, so the caller has to keep decimation out.
  const pass_kind kind = mode == transform_intra ? pass_intra : pass_inter;
  const pass_band whole{0, static_cast<int32_t>(c.heights[4]), 0};
  return time_frames(
      [&] {
        // One plane goes through all its stages before the next begins.
        for (int plane = 0; plane < 3; ++plane) {
          // The picture is otherwise handed to run_frame_transform, which this path bypasses, so
          // the plane pointers are set by hand.
          c.planes[plane].cell_frame_plane = frame.picture.planes[plane][0];
          c.planes[plane].start_ref[0] = frame.picture.planes[plane][0];
          const pass_plane p{&c.planes[plane], c.kernels, c.heights, plane != 0, c.work_buffer};
          // Each stage covers the whole band before the following one starts, so the listed order
          // matters; stages that do not apply to the plane are skipped.
          for (pass_stage s : pass_stages_in_order)
            if (stage_applies(p, s)) run_pass(p, s, kind, whole);
        }
      },
      seconds);
}

}  // namespace

// The transform's passes run the SIMD cell kernels only: no summary rows.
std::vector<stage_row> bench_frame_transform(double seconds) {
  if (probe_simd_support() != 1) return {};
  // 1088 is 1080 rounded up to a multiple of 16. The frame is filled once and reused by all the
  // runs below.
  transform_frame frame(1920, 1088);
  frame.fill_everything(1);
  frame.fill_coded(2, 16);
  std::printf("\nframe transform, 1920x1088, whole frame\n");
  std::printf("%-10s %14s %14s %8s\n", "mode", "1 thread ms", "8 threads ms", "scaling");
  const struct {
    const char* name;
    int32_t mode;
  } modes[] = {
      {"intra", transform_intra}, {"inter", transform_inter}, {"decimate", transform_decimate}};
  for (const auto& m : modes) {
    const double one = time_transform(frame, 1, m.mode, seconds);
    const double eight = time_transform(frame, 8, m.mode, seconds);
    // Scaling is the speed-up from threading: 24 ms on one thread and 4 ms on eight print 6.00.
    std::printf("%-10s %14.3f %14.3f %8.2f\n", m.name, one, eight, eight > 0 ? one / eight : 0.0);
  }
  std::printf("\nframe transform, 1920x1088, 1 thread: line pipeline against the pass sequence\n");
  std::printf("%-10s %14s %14s %8s\n", "mode", "pipeline ms", "sequence ms", "gain");
  for (const auto& m : modes) {
    if (m.mode == transform_decimate) continue;  // no pipelined form
    const double pipe = time_transform(frame, 1, m.mode, seconds);
    const double seq = time_pass_sequence(frame, m.mode, seconds);
    // A gain above 1 means the pipeline is faster: 10 ms against 15 ms for the sequence gives
    // 1.50.
    std::printf("%-10s %14.3f %14.3f %8.2f\n", m.name, pipe, seq, pipe > 0 ? seq / pipe : 0.0);
  }
  return {};
}

}  // namespace vuk::bench
