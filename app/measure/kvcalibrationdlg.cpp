// The magnification calibration dialog and the resolution chooser.
#include "app/measure/kvcalibrationdlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/common/kvmessagebox.h"
#include "app/common/kvwidgets.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

namespace {

// Derives a resolution in pixels per metre from a line's pixel length and the real length the user
// types, and lets the user choose a stored or typed resolution. In the calibration dialog, a new
// line, length or unit updates the resolution, and updateOk then decides whether it can be stored.
// Results leave by signal: calibrationComplete when the dialog finishes, calibrationApply on
// request. The chooser instead keeps a list of resolutions parallel to its combo entries and is
// asked for the chosen one. The field layout, unit list and resolution check also serve the edit
// dialog of the settings page.
QString twoDecimals(double v) { return QString::number(v, 'f', 2); }

// A combo box whose entry can only be picked: editable for its looks, its text read-only.
QComboBox* pickOnlyCombo(QWidget* parent, const QStringList& entries)
{
    auto* box = new QComboBox(parent);
    // This has to come first: a combo box has no line edit until it is editable.
    box->setEditable(true);
    box->lineEdit()->setReadOnly(true);
    box->addItems(entries);
    return box;
}

QComboBox* magnificationCombo(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->addItems({QStringLiteral("4X"), QStringLiteral("10X"), QStringLiteral("20X"), QStringLiteral("40X"),
                   QStringLiteral("100X")});
    // Adding items made 4X current; this undoes it, so the user has to pick or type a
    // magnification.
    box->setCurrentIndex(-1);
    box->setEditText(QString());
    return box;
}

void showMessage(QWidget* parent, const QString& text)
{
    KvMessageBox box(parent, text, MsgOk, MsgOk);
    box.doModal();
}

}  // namespace

// Divides to get pixels per unit, then scales to pixels per metre: 500 pixels over 0.1 mm give
// 5000 per mm, times 1000 is 5000000. Metres need no scaling and take the default branch. A zero
// length gives infinity or not-a-number, which isUsableResolution rejects.
double calibrationResolution(double pixelLength, double actualLength, int unit)
{
    const double r = pixelLength / actualLength;
    switch (unit) {
    case 1: return r * 1e9;
    case 2: return r * 1e6;
    case 3: return r * 1000.0;
    case 4: return r * 100.0;
    // An inch is 0.0254 m, so 254 pixels per inch become 10000 per metre.
    case 6: return r / 0.0254;
    default: return r;
    }
}

// Fills grid rows 0 and 1 and returns the grid so that the caller can add rows below. The button
// is handed back through ok, which must not be null; connecting it to a check is left to the
// caller.
QGridLayout* layOutCalibrationFields(QDialog* dialog, QWidget* magnify, QLineEdit* resolution, QPushButton** ok)
{
    auto* group = new QGroupBox(dialog);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(lookupText("ids_beilv"), group), 0, 0);
    grid->addWidget(magnify, 0, 1);
    grid->addWidget(new QLabel(lookupText("ids_res"), group), 1, 0);
    grid->addWidget(resolution, 1, 1);
    grid->addWidget(new QLabel(lookupText("IDD_CALIBRATE.pm"), group), 1, 2);
    auto* outer = new QVBoxLayout(dialog);
    outer->addWidget(group);
    *ok = addCancelOkRow(dialog, outer);
    return grid;
}

bool isUsableResolution(double resolution) { return std::isfinite(resolution) && resolution > 0.0; }

// The order is fixed: callers take index + 1 as the unit number that calibrationResolution
// switches on, so an entry inserted in the middle would shift the meaning of the units after it.
QStringList calibrationUnitEntries()
{
    return {lookupText("ids_nm") + QStringLiteral(" (nm)"),
            lookupText("ids_um") + QStringLiteral(" (") + lookupText("ids_abbrum") + QLatin1Char(')'),
            lookupText("ids_mm") + QStringLiteral(" (mm)"), lookupText("ids_cm") + QStringLiteral(" (cm)"),
            lookupText("ids_m") + QStringLiteral(" (m)"), lookupText("ids_in") + QStringLiteral(" (in)")};
}

KvCalibrationDlg::KvCalibrationDlg(const QList<Calibration>& stored, bool withApply, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(lookupText("ids_calibrate"));
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint &
                   ~Qt::WindowMaximizeButtonHint);
    // The dialog deletes itself once closed, so it must be created with new, and its result has to
    // travel by signal rather than be read afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    for (const Calibration& c : stored)
        names << c.name;

    magnifyCombo = magnificationCombo(this);
    unitCombo = pickOnlyCombo(this, calibrationUnitEntries());
    unitCombo->setCurrentIndex(0);
    actualEdit = new QLineEdit(this);
    pixelEdit = new QLineEdit(this);
    // Pixel length and resolution are outputs: the first comes from onLengthChanged, the second
    // from computeResolution.
    pixelEdit->setEnabled(false);
    resolutionEdit = new QLineEdit(this);
    resolutionEdit->setEnabled(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(lookupText("ids_beilv"), this), 0, 0);
    grid->addWidget(magnifyCombo, 0, 1);
    grid->addWidget(new QLabel(lookupText("IDD_CALIBRATE.ac"), this), 1, 0);
    grid->addWidget(actualEdit, 1, 1);
    grid->addWidget(unitCombo, 1, 2);
    grid->addWidget(new QLabel(lookupText("IDD_CALIBRATE.pi"), this), 2, 0);
    grid->addWidget(pixelEdit, 2, 1);
    grid->addWidget(new QLabel(lookupText("ids_res"), this), 3, 0);
    grid->addWidget(resolutionEdit, 3, 1);
    grid->addWidget(new QLabel(lookupText("IDD_CALIBRATE.pm"), this), 3, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton = new QPushButton(lookupText("ids_cancel"), this);
    okButton = new QPushButton(lookupText("ids_ok"), this);
    okButton->setAutoDefault(true);
    okButton->setEnabled(false);
    buttons->addWidget(cancelButton);
    buttons->addWidget(okButton);
    if (withApply) {
        applyButton = new QPushButton(lookupText("ids_apply"), this);
        buttons->addWidget(applyButton);
        connect(applyButton, &QPushButton::clicked, this, &KvCalibrationDlg::onApply);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->addLayout(grid);
    outer->addLayout(buttons);

    connect(magnifyCombo, &QComboBox::editTextChanged, this, &KvCalibrationDlg::onMagnificationEditChanged);
    connect(unitCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &KvCalibrationDlg::onCurUnitIndexChanged);
    connect(actualEdit, &QLineEdit::textChanged, this, &KvCalibrationDlg::onActualLengthEditTextChanged);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(okButton, &QPushButton::clicked, this, &KvCalibrationDlg::onOk);
    // finished follows acceptance and rejection alike, so the receiver hears of a cancelled dialog
    // too.
    connect(this, &QDialog::finished, this, &KvCalibrationDlg::onFinished);
    magnifyCombo->setFocus();
}

// Both callers make sure that a length has been typed. While no line has been measured the pixel
// field is empty and reads as 0, which makes the resolution 0 for a typed 50 and keeps OK
// disabled.
void KvCalibrationDlg::computeResolution()
{
    // The pixel length as it is shown, with two decimals.
    const double shown = pixelEdit->text().toDouble();
    const double actual = readTypedNumber(actualText, nullptr);
    // With 200.00 pixels, 50 typed and micrometres at index 1, this is 200 / 50 * 1e6 = 4000000.
    // The member keeps full precision; only the field is rounded.
    resolution = calibrationResolution(shown, actual, unitCombo->currentIndex() + 1);
    resolutionEdit->setText(twoDecimals(resolution));
}

// Clearing the resolution field leaves the old number in resolution, so the tests for empty texts
// are needed besides the check of the number.
void KvCalibrationDlg::updateOk()
{
    // Infinite, not-a-number and non-positive resolutions are never offered for storing,
    // however the number field spells them.
    okButton->setEnabled(!actualText.isEmpty() && !magnification.isEmpty() && !resolutionEdit->text().isEmpty() &&
                         isUsableResolution(resolution));
}

void KvCalibrationDlg::onActualLengthEditTextChanged(const QString& text)
{
    actualText = text;
    if (text.isEmpty())
        resolutionEdit->clear();
    else
        computeResolution();
    updateOk();
}

// The typed number stays and is read in the new unit: 100 pixels over 10 give 10000 per metre in
// millimetres but 1000 in centimetres.
void KvCalibrationDlg::onCurUnitIndexChanged(int)
{
    if (!actualText.isEmpty())
        computeResolution();
    updateOk();
}

// Only an empty name blocks OK here; a name already in use is reported when OK is pressed.
void KvCalibrationDlg::onMagnificationEditChanged(const QString& text)
{
    magnification = text;
    updateOk();
}

void KvCalibrationDlg::onLengthChanged(double length)
{
    // A repeated report of the same length must not discard the length already typed.
    if (std::fabs(length - pixelLength) <= 1e-6)
        return;
    pixelLength = length;
    pixelEdit->setText(twoDecimals(length));
    // The typed length belongs to the old line: it must be typed again.
    actualText.clear();
    resolutionEdit->clear();
    updateOk();
}

void KvCalibrationDlg::onOk(bool)
{
    if (names.contains(magnification)) {
        showMessage(this, fillMarks(lookupText("ids_calibratedlgmagnificationexists"), {magnification}));
        return;
    }
    if (!isUsableResolution(resolution))
        return;
    // Accepting emits finished, and onFinished then sends the calibration.
    accept();
}

void KvCalibrationDlg::onFinished(int result)
{
    if (result == QDialog::Accepted)
        emit calibrationComplete(Calibration{magnification, resolution, unitCombo->currentIndex() + 1});
    else
        emit calibrationComplete(Calibration());
}

// Sends the number alone, so neither a name nor the duplicate check is involved, and does not
// close the dialog.
void KvCalibrationDlg::onApply()
{
    if (isUsableResolution(resolution))
        emit calibrationApply(resolution);
}

KvReadCalibDlg::KvReadCalibDlg(const QList<Calibration>& stored, double current, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(lookupText("ids_res"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowMaximizeButtonHint);
    // Slot 0 belongs to the customize entry and starts as the current resolution. Names and
    // resolutions are appended in pairs so that a combo index fits both lists.
    resolutions << current;
    QStringList entries{lookupText("ids_customize")};
    for (const Calibration& c : stored) {
        entries << c.name;
        resolutions << c.resolution;
    }
    magnifyCombo = new QComboBox(this);
    magnifyCombo->addItems(entries);
    resolutionEdit = new QLineEdit(twoDecimals(current), this);

    QPushButton* ok = nullptr;
    layOutCalibrationFields(this, magnifyCombo, resolutionEdit, &ok);
    connect(magnifyCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &KvReadCalibDlg::onMagnificationIndexChanged);
    connect(ok, &QPushButton::released, this, &KvReadCalibDlg::onAccept);
    magnifyCombo->setCurrentIndex(0);
}

void KvReadCalibDlg::onMagnificationIndexChanged(int index)
{
    if (index < 0 || index >= resolutions.size())
        return;
    resolutionEdit->setText(twoDecimals(resolutions[index]));
    resolutionEdit->setEnabled(index == 0);
    // Copies the picked value to the customize slot, so that going back to that entry starts from
    // the last stored resolution picked and replaces any number typed before.
    if (index > 0)
        resolutions[0] = resolutions[index];
}

// Returns -1 for no valid choice, since 0 is a legitimate answer.
double KvReadCalibDlg::chosenResolution() const
{
    const int index = magnifyCombo->currentIndex();
    return index >= 0 && index < resolutions.size() ? resolutions[index] : -1.0;
}

void KvReadCalibDlg::onAccept()
{
    // The field is enabled only for the customize entry. A stored entry skips the parsing and
    // keeps its exact value instead of the two decimals shown.
    if (resolutionEdit->isEnabled()) {
        bool ok = false;
        const double typed = readTypedNumber(resolutionEdit->text(), &ok);
        // 0 means not calibrated; anything else must be a finite positive number.
        resolutions[0] = ok && (typed == 0.0 || isUsableResolution(typed)) ? typed : -1.0;
    }
    // Typing abc puts -1 in slot 0 and ends at the message with the dialog still open, while 0
    // passes.
    if (chosenResolution() >= 0.0) {
        accept();
        return;
    }
    showMessage(this, lookupText("ids_inputv"));
}
