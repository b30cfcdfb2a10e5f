// The scale-bar dialog.
#include "app/measure/kvscalebardlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "app/common/kvmessagebox.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

// Collects a positive length and a unit code for the caller. The constructor lays out the input
// field beside either a unit selector or a fixed caption, depending on withUnit. Pressing OK runs
// onAccept(), which closes the dialog as accepted when length() yields a usable number and
// otherwise shows a message and leaves the dialog open. length() and unit() read the widgets
// directly, so the caller must fetch both while the dialog still exists.
KvScaleBarDlg::KvScaleBarDlg(bool withUnit, int unit, QWidget* parent) : QDialog(parent), withUnit(withUnit)
{
    setWindowTitle(lookupText("ids_scalebar"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowMaximizeButtonHint);
    lengthEdit = new QLineEdit(this);
    auto* first = new QHBoxLayout;
    first->addWidget(lengthEdit);
    if (withUnit) {
        unitCombo = new QComboBox(this);
        unitCombo->setEditable(true);
        unitCombo->lineEdit()->setReadOnly(true);
        // unit() returns the index of the chosen entry, so the entries must stay in the order of
        // the unit codes, pixels first and inch last.
        unitCombo->addItems({lookupText("IDD_CALIBRATE.pi"), lookupText("ids_nm") + QStringLiteral("(nm)"),
                             lookupText("ids_um") + QLatin1Char('(') + lookupText("ids_abbrum") + QLatin1Char(')'),
                             lookupText("ids_mm") + QStringLiteral("(mm)"), lookupText("ids_cm") + QStringLiteral("(cm)"),
                             lookupText("ids_m") + QStringLiteral("(m)"), lookupText("ids_in") + QStringLiteral("(in)")});
        unitCombo->setCurrentIndex(unit >= 0 && unit <= 6 ? unit : 0);
        first->addWidget(unitCombo);
    } else {
        first->addWidget(new QLabel(lookupText("IDD_CALIBRATE.pi"), this));
    }
    auto* cancel = new QPushButton(lookupText("ids_cancel"), this);
    cancel->setAutoDefault(false);
    auto* ok = new QPushButton(lookupText("ids_ok"), this);
    ok->setAutoDefault(true);
    ok->setDefault(true);
    auto* second = new QHBoxLayout;
    second->addWidget(cancel);
    second->addWidget(ok);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(first);
    outer->addLayout(second);
    connect(ok, &QPushButton::pressed, this, &KvScaleBarDlg::onAccept);
    connect(cancel, &QPushButton::pressed, this, &QDialog::reject);
    lengthEdit->setFocus();
    resize(sizeHint());
}

float KvScaleBarDlg::length() const
{
    bool ok = false;
    const double v = readTypedNumber(lengthEdit->text(), &ok);
    return ok ? static_cast<float>(v) : 0.0f;
}

int KvScaleBarDlg::unit() const { return withUnit && unitCombo ? unitCombo->currentIndex() : 0; }

void KvScaleBarDlg::onAccept()
{
    // An infinite length (a number beyond the float range) would make a bar of no size.
    const float l = length();
    // Besides negative lengths this refuses NaN, positive values no larger than the smallest
    // normal float, and text that is no number, which length() turns into 0.
    if (std::isfinite(l) && l > std::numeric_limits<float>::min()) {
        accept();
        return;
    }
    KvMessageBox box(this, lookupText("ids_inputv"), MsgOk, MsgOk);
    box.doModal();
}
