// Small widgets of the main window, the panels and the measurement toolbar.
#pragma once

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QProxyStyle>
#include <QToolBar>
#include <QToolButton>

class QBoxLayout;
class QDialog;
class QPushButton;

// Appends to layout the button row of a dialog: a stretch, Cancel (rejects the dialog when
// released, never the auto default) and OK, which is returned for the caller to connect.
QPushButton* addCancelOkRow(QDialog* dialog, QBoxLayout* layout);

enum eAdvMode { AdvStitch = 0, AdvEdf = 1 };
Q_DECLARE_METATYPE(eAdvMode)

// A status-bar field that is visible only while its text is not empty.
class KvStatusBarItem : public QLabel {
    Q_OBJECT
public:
    explicit KvStatusBarItem(const QString& text = QString(), QWidget* parent = nullptr);
public slots:
    void setItemText(const QString& text);
signals:
    void itemDoubleClicked();
protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The processing toolbar: live stitching and live depth fusion.
class KvAdvBar : public QToolBar {
    Q_OBJECT
public:
    explicit KvAdvBar(QWidget* parent = nullptr);
    void setActionsEnabled(bool enabled);
    void stopActive();
    // Processing ended elsewhere (a failure, its view closed): both actions show their start face
    // again and are enabled, without a signal.
    void clearActive();

    QAction* stitchAction = nullptr;
    QAction* edfAction = nullptr;
    bool stitching = false;
    bool edfRunning = false;
signals:
    void process(eAdvMode mode);
private slots:
    void onEVFActionClicked();
    void onEDFActionClicked();
};

// An action with an identifier, optionally with a drop-down menu of icon-only variants.
class KvAction : public QAction {
    Q_OBJECT
public:
    KvAction(int id, QObject* parent);
    KvAction(int id, const QList<int>& ids, const QList<QIcon>& icons, QObject* parent);
    int id;
private slots:
    void onTriggered(QAction* action);
};

// The style of the variant menus: each entry is a large icon on a coloured highlight.
class IconProxyStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};

// The title button of a panel's title bar: icon and text side by side, display only.
class KvToolButton : public QToolButton {
    Q_OBJECT
public:
    KvToolButton(const QIcon& icon, const QString& text, QToolBar* parent);
    void setIconHidden(bool hidden);
    QIcon icon;
};
