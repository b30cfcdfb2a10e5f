// Keeps the gige library non-empty until its sources land.
namespace { [[maybe_unused]] int qv_gige_placeholder; }
