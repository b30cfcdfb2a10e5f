// The virtual filter wheel: FPGA register 1 (written 0) homes it (it spins forwards to slot 0),
// 4 sets its slot count, 3 the spin direction of the next move, 2 sends it to a slot; the
// position read reports the slot it is at while it spins slot by slot toward the target.
#include "virtual/virtual_usb.h"

namespace qv::virt {

void VirtualCamera::wheelWrite(uint16_t reg, uint16_t value)
{
    switch (reg) {
    case 1:  // home: the wheel calibrates by spinning forwards to its index at slot 0
        wheelTarget_ = 0;
        wheelBackwards_ = false;
        wheelMoving_ = wheelMoveReads_;
        break;
    case 2:  // target slot
        wheelTarget_ = static_cast<uint8_t>(value);
        wheelMoving_ = wheelMoveReads_;
        break;
    case 3:
        wheelBackwards_ = (value & 1) != 0;
        break;
    case 4:
        wheelSlots_ = value;
        break;
    default:
        break;
    }
}

uint16_t VirtualCamera::wheelRead()
{
    if (wheelPosition_ != wheelTarget_) {
        if (wheelSlots_ == 0 || wheelTarget_ >= wheelSlots_) {
            // No slot count to spin through: moving for the move's reads, then there.
            if (wheelMoving_) {
                --wheelMoving_;
                return 0xFFFF;
            }
            wheelPosition_ = wheelTarget_;
            return static_cast<uint16_t>(wheelPosition_ << 8);
        }
        // One slot further every `wheelMoveReads_` reads.
        if (wheelMoving_ > 1) {
            --wheelMoving_;
        } else {
            wheelMoving_ = wheelMoveReads_;
            const uint16_t n = wheelSlots_;
            wheelPosition_ = static_cast<uint8_t>(wheelBackwards_ ? (wheelPosition_ + n - 1) % n : (wheelPosition_ + 1) % n);
        }
    }
    return static_cast<uint16_t>(wheelPosition_ << 8);
}

}  // namespace qv::virt
