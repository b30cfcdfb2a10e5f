// Keeps the device library non-empty until its sources land.
namespace { [[maybe_unused]] int qv_device_placeholder; }
