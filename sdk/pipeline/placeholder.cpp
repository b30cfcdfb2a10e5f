// Keeps the pipeline library non-empty until its sources land.
namespace { [[maybe_unused]] int qv_pipeline_placeholder; }
