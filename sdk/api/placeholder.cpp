// Keeps the api library non-empty until its sources land.
namespace { [[maybe_unused]] int qv_api_placeholder; }
