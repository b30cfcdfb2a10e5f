// Keeps the kernels library non-empty until its sources land.
namespace { [[maybe_unused]] int qv_kernels_placeholder; }
