// The standard and common controls as window classes: each makes its Qt
// widget, answers its Win32 messages and reports the user's actions to its
// parent with the notifications Windows sends.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeySequence>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <memory>

#include "ui/commctrl.h"
#include "ui/ctrls.h"
#include "ui/dc.h"
#include "ui/editinput.h"
#include "ui/gdi.h"
#include "ui/toolbar.h"
#include "ui/wndimpl.h"

namespace qelui {
namespace {

// Makes Qt widgets behave as Win32 controls. For most classes a Create function builds the widget
// and may store extra state in its WindowRec; a Proc function answers messages from the widget and
// that state and passes the rest to DefaultClassProc. User actions go the other way: Qt signals
// reach lambdas that hold an HWND, look up the record with Rec and notify the parent. Several
// message handlers hold a QuietScope, and signal handlers that test quiet then stay silent, so the
// program's own changes are not reported as the user's. RegisterControlClasses ties the functions
// to class names.
std::string ToStd(const QString& s) { return s.toStdString(); }
// A null lParam becomes an empty text, so the handlers can pass lp on without a test of their own.
QString ToQ(LPARAM lp) { return lp ? QString::fromUtf8(reinterpret_cast<const char*>(lp)) : QString(); }

// Answers the messages that copy text out. size counts the terminating zero, the result does not;
// with no buffer or no room nothing is written and the result is 0.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer) {
  if (!buffer || size == 0) return 0;
  // One byte is kept back for the terminator: "hello" with size 4 copies "hel" and returns 3. The
  // early return on size 0 matters here, since 0 - 1 would wrap to a huge count.
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(reinterpret_cast<char*>(buffer), text.data(), n);
  reinterpret_cast<char*>(buffer)[n] = '\0';
  return static_cast<LRESULT>(n);
}

template <class T>
T* W(HWND h) {
  WindowRec* r = Rec(h);
  return r ? qobject_cast<T*>(r->widget) : nullptr;
}

// ---------------------------------------------------------------------------
// Dialog windows

// A top-level dialog: Escape and the close box become IDCANCEL and the
// window stays until the dialog code ends it.
class DialogWidget : public QDialog {
 public:
  DialogWidget(HWND h, QWidget* parent) : QDialog(parent), hwnd_(h) {}
  void reject() override {
    // Asks the dialog code to cancel instead of hiding the window, which QDialog's own reject
    // would do. The test covers a widget that outlives its window handle.
    if (::IsWindow(hwnd_)) Send(hwnd_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  // QDialog's own accept would hide the dialog; the empty body leaves that decision to the dialog
  // code.
  void accept() override {}
  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event keeps Qt from closing the window. reject then sends IDCANCEL, so the
    // close box and Escape take the same path.
    e->ignore();
    reject();
  }

 private:
  HWND hwnd_;
};

QWidget* CreateDialogWidget(WindowRec* rec, QWidget* parent) {
  // Set before the style is tested, so child dialogs have a default id to keep as well.
  rec->state = std::make_unique<DialogState>();
  // A dialog embedded in another window is a plain widget, without the Escape and close handling
  // of DialogWidget.
  if (rec->style & WS_CHILD) {
    auto* w = new QWidget(parent);
    return w;
  }
  // The owner is the parent's top-level window, not the parent itself, which may be a control
  // inside it.
  return new DialogWidget(rec->self, parent ? parent->window() : nullptr);
}

LRESULT DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETTEXT) {
    LRESULT r = DefaultClassProc(h, msg, wp, lp);
    // The record is looked up again after the default handling rather than kept from before it.
    if (WindowRec* rec = Rec(h)) rec->widget->setWindowTitle(ToQ(lp));
    return r;
  }
  auto* st = DialogStateOf(h);
  // The low word is the id and the high word says that there is one. Without a DialogState the
  // message falls through to DefaultClassProc.
  if (msg == DM_GETDEFID && st) return MAKELONG(st->defId, DC_HASDEFID);
  if (msg == DM_SETDEFID && st) {
    st->defId = static_cast<int>(LOWORD(wp));
    // The id alone does not change the picture, so the default button's look is brought up to date
    // as well.
    ShowDefaultButton(h, nullptr);
    return TRUE;
  }
  return DefaultClassProc(h, msg, wp, lp);
}

// A plain window of a class the layer draws nothing for yet.
QWidget* CreatePlainWidget(WindowRec*, QWidget* parent) { return new QWidget(parent); }

// A group box: a frame whose top line runs through the middle of the title,
// as the template's co-ordinates assume (the first control inside sits just
// below the title line, not under a title drawn above the frame).
class GroupFrame : public QWidget {
 public:
  // The frame covers the controls inside it in area but is their sibling, so clicks have to pass
  // through it.
  explicit GroupFrame(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void SetTitle(const QString& t) {
    title_ = t;
    update();
  }
  const QString& Title() const { return title_; }
  // The row of the frame's top line.
  int LineY() const { return QFontMetrics(font()).height() / 2; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFontMetrics fm(font());
    // An etched frame: a dark line with a light one inside and below it.
    const QRect f(0, LineY(), width() - 2, height() - LineY() - 2);
    // Both outlines must fit the widget. drawRect draws its far edge at x + width, so with a width
    // of 100 the dark frame covers columns 0 to 98 and the light one, shifted by one, columns 1 to
    // 99.
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(f);
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(f.translated(1, 1));
    if (title_.isEmpty()) return;
    QString plain = title_;
    // Gives the text as it will appear, for measuring. An ampersand not followed by another is
    // dropped: "&File" becomes "File", and "A&&B" becomes "A&B" because the second ampersand goes
    // and the first stays.
    plain.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    const int x = fm.horizontalAdvance(QLatin1Char('x'));
    // The title starts one "x" in from the left, with 2 pixels of padding on either side, and is
    // cut so that the same margin remains on the right.
    QRect text(x, 0, std::min(fm.horizontalAdvance(plain) + 4, width() - 2 * x), fm.height());
    // Wipes the piece of the frame line behind the title, so it must come after both outlines and
    // before the text.
    p.fillRect(text, palette().brush(backgroundRole()));
    style()->drawItemText(&p, text.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                          palette(), isEnabled(), title_, QPalette::WindowText);
  }

 private:
  QString title_;
};

// ---------------------------------------------------------------------------
// Buttons

struct ButtonState : ControlState {
  // The check state that counts. The Qt widget mirrors it through ShowCheck, and BM_GETCHECK
  // answers from here.
  int check = BST_UNCHECKED;
  // The style's type bits, kept here so that a click can be handled by kind; BM_SETSTYLE has to
  // update it along with the style.
  int type = 0;
  // This handle and the icon are stored for BM_GETIMAGE and returned as the previous image;
  // nothing here deletes them.
  HBITMAP bitmap = nullptr;
  HICON icon = nullptr;
};

int ButtonType(WindowRec* r) { return static_cast<int>(r->style & BS_TYPEMASK); }
// Covers the automatic and the manual kind. ButtonClicked tells them apart, since a manual one
// does not change by itself.
bool IsRadio(int t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }
bool IsCheck(int t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }

void ShowCheck(WindowRec* r) {
  auto* st = static_cast<ButtonState*>(r->state.get());
  // The widget changes below come from the program or from a click already being handled, so they
  // must not be taken for a new user action.
  QuietScope q(r);
  if (auto* cb = qobject_cast<QCheckBox*>(r->widget)) {
    cb->setCheckState(st->check == BST_CHECKED         ? Qt::Checked
                      : st->check == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                       : Qt::Unchecked);
  } else if (auto* rb = qobject_cast<QRadioButton*>(r->widget)) {
    rb->setChecked(st->check == BST_CHECKED);
  }
}

// The radio buttons of the group that holds h: from the nearest control at
// or before it with WS_GROUP up to the next one with WS_GROUP.
std::vector<HWND> RadioGroup(HWND h) {
  std::vector<HWND> sib = Children(Parent(h));
  auto it = std::find(sib.begin(), sib.end(), h);
  // A control not found among its parent's children forms a group of its own.
  if (it == sib.end()) return {h};
  size_t i = static_cast<size_t>(it - sib.begin());
  // The walk back stops at the first control with WS_GROUP, or at the first sibling if there is
  // none.
  size_t start = i;
  while (start > 0 && !(Rec(sib[start])->style & WS_GROUP)) --start;
  std::vector<HWND> out;
  // With siblings A (WS_GROUP), B, C and D (WS_GROUP), a call for C starts at A and stops before
  // D. The k > start test keeps the group's own first control from ending it at once. Other kinds
  // of control in between are passed over and do not end the group.
  for (size_t k = start; k < sib.size(); ++k) {
    WindowRec* r = Rec(sib[k]);
    if (k > start && (r->style & WS_GROUP)) break;
    if (r->cls == "Button" && IsRadio(ButtonType(r))) out.push_back(sib[k]);
  }
  return out;
}

// Qt has already toggled the widget when this runs. The new state is worked out from st->check
// instead, and ShowCheck then makes the widget agree, which also puts a manual check box back to
// its old state.
void ButtonClicked(HWND h) {
  WindowRec* r = Rec(h);
  if (!r || r->quiet) return;
  auto* st = static_cast<ButtonState*>(r->state.get());
  switch (st->type) {
    case BS_AUTOCHECKBOX: st->check = st->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; break;
    // Cycles unchecked (0), checked (1), indeterminate (2) and back to 0.
    case BS_AUTO3STATE: st->check = (st->check + 1) % 3; break;
    case BS_AUTORADIOBUTTON:
      // The others are cleared before this one is set and before the parent is told, so a parent
      // that reads the group while handling BN_CLICKED finds one button checked.
      for (HWND o : RadioGroup(h)) {
        if (o == h) continue;
        WindowRec* orec = Rec(o);
        static_cast<ButtonState*>(orec->state.get())->check = BST_UNCHECKED;
        ShowCheck(orec);
      }
      st->check = BST_CHECKED;
      break;
    default: break;  // non-automatic kinds keep their state; the parent decides
  }
  ShowCheck(r);
  // Comes last, so that the parent sees the new state when it asks with BM_GETCHECK.
  NotifyCommand(h, BN_CLICKED);
}

QWidget* CreateButton(WindowRec* rec, QWidget* parent) {
  auto st = std::make_unique<ButtonState>();
  st->type = ButtonType(rec);
  // The click handler captures the handle and not the record, so a click after the window is gone
  // finds no record and does nothing.
  HWND h = rec->self;
  QAbstractButton* b = nullptr;
  QWidget* w = nullptr;
  if (st->type == BS_GROUPBOX) {
    auto* g = new GroupFrame(parent);
    // Puts the frame behind its siblings, or it would paint over controls made earlier.
    g->lower();
    w = g;
  } else if (IsCheck(st->type) && !(rec->style & BS_PUSHLIKE)) {
    auto* c = new QCheckBox(parent);
    c->setTristate(st->type == BS_3STATE || st->type == BS_AUTO3STATE);
    b = c;
  } else if (IsRadio(st->type)) {
    auto* rb = new QRadioButton(parent);
    // Qt would otherwise uncheck every other radio button under the same parent, without regard to
    // WS_GROUP. ButtonClicked clears the group itself.
    rb->setAutoExclusive(false);
    b = rb;
  } else {
    auto* p = new QPushButton(parent);
    p->setDefault(st->type == BS_DEFPUSHBUTTON);
    // Inside a QDialog a push button is auto-default unless told otherwise and would take over as
    // the default button on focus. Here the default follows the button style and the dialog's
    // default id.
    p->setAutoDefault(false);
    b = p;
    // The first BS_DEFPUSHBUTTON of a dialog names its default id.
    if (st->type == BS_DEFPUSHBUTTON && rec->parent)
      if (DialogState* d = DialogStateOf(rec->parent); d && !d->defFromTemplate) {
        d->defId = rec->id;
        d->defFromTemplate = true;
      }
  }
  rec->state = std::move(st);
  if (b) {
    // The signal comes from a user's click or from click(), not from setChecked, so ShowCheck
    // cannot start another round. A group box has no button and gets no handler.
    QObject::connect(b, &QAbstractButton::clicked, [h] { ButtonClicked(h); });
    w = b;
  }
  return w;
}

LRESULT ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* st = static_cast<ButtonState*>(r->state.get());
  switch (msg) {
    case WM_SETTEXT: {
      DefaultClassProc(h, msg, wp, lp);
      if (auto* b = qobject_cast<QAbstractButton*>(r->widget)) {
        // setText derives a shortcut from an ampersand in the text, so clearing the shortcut has
        // to follow it; the other way round, the key would be back.
        b->setText(ToQ(lp));
        // The dialog answers the mnemonic itself (IsDialogMessage), at once
        // and in template order.
        b->setShortcut(QKeySequence());
      } else if (auto* g = dynamic_cast<GroupFrame*>(r->widget)) {
        g->SetTitle(ToQ(lp));
      }
      return TRUE;
    }
    // A push button or group box reports unchecked whatever is stored.
    case BM_GETCHECK: return (IsCheck(st->type) || IsRadio(st->type)) ? st->check : BST_UNCHECKED;
    case BM_SETCHECK:
      if (IsCheck(st->type) || IsRadio(st->type)) {
        st->check = static_cast<int>(wp) & 3;
        // Shows the state without BN_CLICKED. Other radio buttons in the group are not touched, so
        // a caller that checks one has to clear the rest.
        ShowCheck(r);
      }
      return 0;
    case BM_GETSTATE: {
      LRESULT s = st->check;
      // Adds bit 0x0004 to the check state while the button is held down.
      if (auto* b = qobject_cast<QAbstractButton*>(r->widget); b && b->isDown()) s |= 0x0004;
      return s;
    }
    case BM_CLICK:
      // click() raises the same signal as the mouse, so the state change and BN_CLICKED follow
      // through ButtonClicked. A disabled button ignores the message.
      if (auto* b = qobject_cast<QAbstractButton*>(r->widget); b && b->isEnabled()) b->click();
      return 0;
    case BM_SETSTYLE:
      // The low 16 bits belong to the button and are replaced; the general window style in the
      // upper half is kept. The same change goes through SetStyle, so both places agree.
      r->style = (r->style & ~0xFFFFu) | static_cast<DWORD>(wp & 0xFFFF);
      SetStyle(h, (Style(h) & ~0xFFFFu) | static_cast<DWORD>(wp & 0xFFFF));
      // The widget stays the kind that CreateButton made; what changes is how clicks are handled
      // and whether a push button is shown as the default.
      st->type = ButtonType(r);
      if (auto* p = qobject_cast<QPushButton*>(r->widget)) p->setDefault((r->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
      return 0;
    case BM_SETIMAGE: {
      LRESULT old = 0;
      auto* b = qobject_cast<QAbstractButton*>(r->widget);
      if (wp == IMAGE_BITMAP) {
        old = reinterpret_cast<LRESULT>(st->bitmap);
        st->bitmap = reinterpret_cast<HBITMAP>(lp);
        if (b) {
          QPixmap pm = PixmapOf(st->bitmap);
          b->setIcon(QIcon(pm));
          // Qt scales icons down to its icon size, so that size is set to the bitmap's own to show
          // it in full.
          b->setIconSize(pm.size());
        }
      } else if (wp == IMAGE_ICON) {
        old = reinterpret_cast<LRESULT>(st->icon);
        st->icon = reinterpret_cast<HICON>(lp);
        if (b) b->setIcon(IconOf(st->icon));
      }
      // The previous handle goes back to the caller, who can then free it; for an image type that
      // is neither bitmap nor icon it is 0.
      return old;
    }
    case BM_GETIMAGE:
      return wp == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(st->bitmap) : reinterpret_cast<LRESULT>(st->icon);
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Static

struct StaticState : ControlState {
  HICON icon = nullptr;
};

QWidget* CreateStatic(WindowRec* rec, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Made for static controls of any type, since StaticProc reads the icon from it whatever the
  // style.
  rec->state = std::make_unique<StaticState>();
  DWORD type = rec->style & SS_TYPEMASK;
  if (type == SS_RIGHT) l->setAlignment(Qt::AlignRight | Qt::AlignTop);
  else if (type == SS_CENTER) l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  else l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // These three types break long lines at the control's width; the others stay on one line.
  if (type == SS_LEFT || type == SS_RIGHT || type == SS_CENTER) l->setWordWrap(true);
  if (type == SS_ETCHEDHORZ || type == SS_ETCHEDFRAME || type == SS_BLACKFRAME)
    l->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  // Comes after the etched styles, so with SS_SUNKEN the panel frame replaces the line.
  if (rec->style & SS_SUNKEN) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The filled rectangles: the frame colour, a grey (the shadow's; the
  // desktop's background is not the program's), the window colour.
  if (type == SS_BLACKRECT || type == SS_GRAYRECT || type == SS_WHITERECT) {
    const DWORD c = GetSysColor(type == SS_BLACKRECT  ? COLOR_WINDOWFRAME
                                : type == SS_GRAYRECT ? COLOR_BTNSHADOW
                                                      : COLOR_WINDOW);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, qelui::ColorOf(c));
    l->setPalette(pal);
    // A label normally lets its parent show through; without this the palette colour set above
    // would not be painted.
    l->setAutoFillBackground(true);
  }
  AskParentForColors(l, rec->self, WM_CTLCOLORSTATIC);
  return l;
}

LRESULT StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* l = qobject_cast<QLabel*>(r->widget);
  auto* st = static_cast<StaticState*>(r->state.get());
  switch (msg) {
    case WM_SETTEXT: {
      DefaultClassProc(h, msg, wp, lp);
      DWORD type = r->style & SS_TYPEMASK;
      // For an icon or bitmap the text goes to the default handling but is not shown, since
      // setting it would replace the picture.
      if (type != SS_ICON && type != SS_BITMAP) {
        QString t = ToQ(lp);
        if (!(r->style & SS_NOPREFIX) && t.contains('&')) {
          // "&x" marks a mnemonic, shown underlined; "&&" is a literal
          // ampersand. The key itself is handled by the dialog.
          QString out;
          // Turns the text into HTML by hand. "A&B" gives "A<u>B</u>", and "&&" gives one escaped
          // ampersand. An ampersand at the very end has nothing to mark and is shown as it is.
          // Each character is escaped singly, so "<" in a caption is not read as a tag.
          for (int i = 0; i < t.size(); ++i) {
            if (t[i] == '&' && i + 1 < t.size()) {
              ++i;
              QString c = QString(t[i]).toHtmlEscaped();
              out += t[i] == '&' ? c : QStringLiteral("<u>") + c + QStringLiteral("</u>");
            } else {
              out += QString(t[i]).toHtmlEscaped();
            }
          }
          // Done after the loop: a line break inserted earlier would have its angle brackets
          // escaped.
          out.replace(QStringLiteral("\n"), QStringLiteral("<br>"));
          l->setTextFormat(Qt::RichText);
          // HTML would fold runs of spaces into one; pre-wrap keeps them and still wraps long
          // lines.
          l->setText(QStringLiteral("<span style=\"white-space:pre-wrap\">") + out + QStringLiteral("</span>"));
        } else {
          // The format is set back each time, because an earlier text with an ampersand may have
          // left the label in rich text mode.
          l->setTextFormat(Qt::PlainText);
          l->setText(t);
        }
      }
      return TRUE;
    }
    case STM_SETICON:
    case STM_SETIMAGE: {
      HICON old = st->icon;
      // A bitmap goes straight to the label and is not remembered: st->icon keeps its value, and
      // the result is 0 rather than a previous handle.
      if (msg == STM_SETIMAGE && wp == IMAGE_BITMAP) {
        l->setPixmap(PixmapOf(reinterpret_cast<HBITMAP>(lp)));
        return 0;
      }
      // The two messages carry the icon in different places: STM_SETICON in wParam, STM_SETIMAGE
      // in lParam.
      st->icon = reinterpret_cast<HICON>(msg == STM_SETICON ? wp : static_cast<WPARAM>(lp));
      QIcon ic = IconOf(st->icon);
      // The shorter side of the label, held between 16 and 32: a label of 20 by 40 gives 20, one
      // of 50 by 60 gives 32 and one of 8 by 8 gives 16.
      int side = std::min(std::max(16, std::min(l->width(), l->height())), 32);
      l->setPixmap(ic.isNull() ? QPixmap() : ic.pixmap(side, side));
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: return reinterpret_cast<LRESULT>(st->icon);
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Edit

QWidget* CreateEdit(WindowRec* rec, QWidget* parent) {
  HWND h = rec->self;
  // Does not test quiet, so a text set by the program raises the same two notifications as typing.
  // A parent that sets the text while handling EN_CHANGE has to guard against its own echo.
  auto changed = [h] {
    WindowRec* r = Rec(h);
    if (!r) return;
    NotifyCommand(h, EN_UPDATE);
    NotifyCommand(h, EN_CHANGE);
  };
  if (rec->style & ES_MULTILINE) {
    auto* e = new QPlainTextEdit(parent);
    e->setReadOnly(rec->style & ES_READONLY);
    QObject::connect(e, &QPlainTextEdit::textChanged, changed);
    return e;
  }
  auto* e = new QLineEdit(parent);
  e->setMaxLength(30000);
  e->setFrame(true);
  if (rec->style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
  e->setReadOnly(rec->style & ES_READONLY);
  // The validator is a child of the edit and is freed with it. The pattern also accepts an empty
  // text, so the field can be cleared.
  if (rec->style & ES_NUMBER)
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
  if (rec->style & ES_RIGHT) e->setAlignment(Qt::AlignRight);
  else if (rec->style & ES_CENTER) e->setAlignment(Qt::AlignHCenter);
  // Connected last, so the set-up above raises no notifications.
  QObject::connect(e, &QLineEdit::textChanged, changed);
  return e;
}

LRESULT EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* le = qobject_cast<QLineEdit*>(r->widget);
  auto* pe = qobject_cast<QPlainTextEdit*>(r->widget);
  // One of le and pe is set, depending on whether the window was made with ES_MULTILINE; the cases
  // below choose between them in the same way.
  auto text = [&] { return le ? le->text() : pe->toPlainText(); };
  switch (msg) {
    case WM_SETTEXT:
      if (le) {
        // Text set by the program is not checked against ES_NUMBER.
        const QValidator* v = le->validator();
        // The edit does not own its validator, so taking it off does not delete it and the same
        // object can be put back after the text is set.
        le->setValidator(nullptr);
        le->setText(ToQ(lp));
        le->setValidator(v);
      } else {
        pe->setPlainText(ToQ(lp));
      }
      return TRUE;
    // Counts UTF-8 bytes, the same unit WM_GETTEXT copies, so this result plus 1 is a large enough
    // buffer. A letter such as "é" counts as 2.
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(ToStd(text()).size());
    case WM_GETTEXT: return CopyText(ToStd(text()), wp, lp);
    case EM_SETSEL: {
      int len = text().size();
      int start = static_cast<int>(static_cast<INT_PTR>(wp));
      int end = static_cast<int>(lp);
      if (start < 0) {  // -1 removes the selection
        if (le) le->deselect();
        return 0;
      }
      // An end of -1 means the end of the text, so 0 and -1 select everything. For the text
      // "hello", 2 and 99 select "llo".
      if (end < 0 || end > len) end = len;
      start = std::min(start, len);
      if (le) {
        le->setSelection(start, end - start);
        // A selection of length zero marks nothing, so the caret is placed explicitly.
        if (start == end) le->setCursorPosition(start);
      } else {
        QTextCursor c = pe->textCursor();
        // The first call sets both anchor and caret; the second moves the caret alone, and the
        // stretch between them becomes the selection.
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        pe->setTextCursor(c);
      }
      return 0;
    }
    case EM_GETSEL: {
      int s, e;
      if (le) {
        // Without a selection both ends are the caret position. The selection functions cannot
        // give it, since they return -1 when nothing is selected.
        s = le->hasSelectedText() ? le->selectionStart() : le->cursorPosition();
        e = le->hasSelectedText() ? le->selectionEnd() : s;
      } else {
        QTextCursor c = pe->textCursor();
        s = c.selectionStart();
        e = c.selectionEnd();
      }
      // Either pointer may be null; the result carries both positions too, cut to 16 bits each.
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(s);
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(e);
      return MAKELONG(s, e);
    }
    case EM_LIMITTEXT:
      // Zero asks for the largest limit. A multi-line edit ignores the message and reports that
      // largest value when asked.
      if (le) le->setMaxLength(wp == 0 ? 0x7FFFFFFE : static_cast<int>(wp));
      return 0;
    case EM_GETLIMITTEXT: return le ? le->maxLength() : 0x7FFFFFFE;
    case EM_SETREADONLY: {
      // The style says it too, as on Windows.
      const DWORD style = Style(h);
      SetStyle(h, wp ? style | ES_READONLY : style & ~static_cast<DWORD>(ES_READONLY));
      if (le) le->setReadOnly(wp != 0);
      else pe->setReadOnly(wp != 0);
      return TRUE;
    }
    case WM_STYLECHANGED:
      // The alignment and read-only state follow a new style.
      if (static_cast<int>(wp) == GWL_STYLE && lp) {
        const DWORD style = reinterpret_cast<const STYLESTRUCT*>(lp)->styleNew;
        if (le) {
          le->setReadOnly(style & ES_READONLY);
          le->setAlignment(style & ES_RIGHT ? Qt::AlignRight : style & ES_CENTER ? Qt::AlignHCenter : Qt::AlignLeft);
        } else {
          pe->setReadOnly(style & ES_READONLY);
        }
      }
      return DefaultClassProc(h, msg, wp, lp);
    case EM_REPLACESEL:
      // Replaces the selected text, or inserts at the caret when nothing is selected.
      if (le) le->insert(ToQ(lp));
      else pe->insertPlainText(ToQ(lp));
      return 0;
    case EM_GETMODIFY: return le ? le->isModified() : pe->document()->isModified();
    case EM_SETMODIFY:
      if (le) le->setModified(wp != 0);
      else pe->document()->setModified(wp != 0);
      return 0;
    case EM_GETLINECOUNT: return le ? 1 : pe->document()->blockCount();
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_SETFOCUS:
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE:
    // Keys, mouse, focus and clipboard go to the shared edit input handling, with either kind of
    // widget behind the window.
    case WM_CLEAR: return DefaultEditInput(h, msg, wp, lp);
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Combo box and list box

constexpr int kDataRole = Qt::UserRole + 1;

// Expects items that are already in order, ignoring case. Equal texts are passed over, so a
// duplicate goes after the ones there: "b" into "a", "B", "c" gives 2. An empty list gives 0.
int SortedPos(const QStringList& items, const QString& s) {
  int i = 0;
  while (i < items.size() && QString::compare(items[i], s, Qt::CaseInsensitive) <= 0) ++i;
  return i;
}

QWidget* CreateCombo(WindowRec* rec, QWidget* parent) {
  HWND h = rec->self;
  auto* c = new QComboBox(parent);
  DWORD kind = rec->style & 3;
  c->setEditable(kind == CBS_DROPDOWN || kind == CBS_SIMPLE);
  // Otherwise Enter in the edit field would add the typed text to the list, which a Win32 combo
  // box does not do.
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMaxVisibleItems(12);
  // Qt raises activated for the user's choice and not for setCurrentIndex. It is raised even when
  // the same row is chosen again, and the notifications follow it.
  QObject::connect(c, QOverload<int>::of(&QComboBox::activated), [h](int) {
    WindowRec* r = Rec(h);
    if (!r || r->quiet) return;
    NotifyCommand(h, CBN_SELENDOK);
    NotifyCommand(h, CBN_SELCHANGE);
  });
  if (c->isEditable()) {
    // textEdited reports typing but not setEditText, so WM_SETTEXT is not echoed as an edit.
    QObject::connect(c->lineEdit(), &QLineEdit::textEdited, [h](const QString&) {
      WindowRec* r = Rec(h);
      if (!r || r->quiet) return;
      NotifyCommand(h, CBN_EDITUPDATE);
      NotifyCommand(h, CBN_EDITCHANGE);
    });
  }
  return c;
}

// Looks for a whole text or a beginning, ignoring case, and returns -1 if there is none.
int FindItem(const QStringList& items, int after, const QString& s, bool exact) {
  int n = items.size();
  if (n == 0) return -1;
  // The search starts after the given row and wraps, testing that row last. With 3 rows and after
  // = 1 the order is 2, 0, 1. A value outside the list, such as -1, starts at row 0. When after is
  // the last row, start equals n and the remainder below brings it back to 0.
  int start = (after < 0 || after >= n) ? 0 : after + 1;
  for (int k = 0; k < n; ++k) {
    int i = (start + k) % n;
    bool hit = exact ? QString::compare(items[i], s, Qt::CaseInsensitive) == 0
                     : items[i].startsWith(s, Qt::CaseInsensitive);
    if (hit) return i;
  }
  return -1;
}

QStringList ComboItems(QComboBox* c) {
  QStringList l;
  for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
  return l;
}

LRESULT ComboProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* c = qobject_cast<QComboBox*>(r->widget);
  // Covers the whole handler, so signals caused by the changes below find quiet set and send
  // nothing to the parent.
  QuietScope q(r);
  // Taken before any change, so the cases below compare against the old count; those that must
  // report the new one ask the widget again.
  const int n = c->count();
  const int idx = static_cast<int>(static_cast<INT_PTR>(wp));
  switch (msg) {
    case WM_SETTEXT:
      if (c->isEditable()) c->setEditText(ToQ(lp));
      return TRUE;
    case WM_GETTEXTLENGTH:
    case WM_GETTEXT: {
      std::string t = ToStd(c->isEditable() ? c->currentText() : (c->currentIndex() >= 0 ? c->currentText() : ""));
      return msg == WM_GETTEXT ? CopyText(t, wp, lp) : static_cast<LRESULT>(t.size());
    }
    case CB_ADDSTRING: {
      // The sort is by insertion. With CBS_SORT the result is the row the text landed on, which
      // callers need for setting its item data.
      int pos = (r->style & CBS_SORT) ? SortedPos(ComboItems(c), ToQ(lp)) : n;
      c->insertItem(pos, ToQ(lp));
      // Qt selects the first row put into an empty combo box, whereas a Win32 combo box has no
      // selection until one is made.
      if (c->currentIndex() != -1 && n == 0) c->setCurrentIndex(-1);
      return pos;
    }
    case CB_INSERTSTRING: {
      // An index out of range, -1 included, adds at the end. CBS_SORT is not looked at here.
      int pos = (idx < 0 || idx > n) ? n : idx;
      int cur = c->currentIndex();
      c->insertItem(pos, ToQ(lp));
      // Keeps "no selection" as it was, since inserting into an empty box may have selected the
      // new row.
      if (cur == -1) c->setCurrentIndex(-1);
      return pos;
    }
    case CB_DELETESTRING:
      if (idx < 0 || idx >= n) return CB_ERR;
      c->removeItem(idx);
      // The number of rows left, not the n taken at the start.
      return c->count();
    case CB_RESETCONTENT: c->clear(); return 0;
    case CB_GETCOUNT: return n;
    case CB_GETCURSEL: return c->currentIndex();
    // The rows the drop-down shows before it scrolls.
    case CB_SETMINVISIBLE:
      if (idx <= 0) return FALSE;
      c->setMaxVisibleItems(idx);
      return TRUE;
    case CB_GETMINVISIBLE: return c->maxVisibleItems();
    case CB_SETCURSEL:
      // An index out of range clears the selection and returns CB_ERR. A caller that passes -1 on
      // purpose gets the same value.
      if (idx < 0 || idx >= n) {
        c->setCurrentIndex(-1);
        return CB_ERR;
      }
      c->setCurrentIndex(idx);
      return idx;
    case CB_GETLBTEXT:
      if (idx < 0 || idx >= n) return CB_ERR;
      // The message carries no buffer size, so the size passed is the largest positive value and
      // the whole text is copied. The caller must ask CB_GETLBTEXTLEN first and allow one byte
      // more for the terminator.
      return CopyText(ToStd(c->itemText(idx)), static_cast<WPARAM>(-1) >> 1, lp);
    case CB_GETLBTEXTLEN:
      if (idx < 0 || idx >= n) return CB_ERR;
      return static_cast<LRESULT>(ToStd(c->itemText(idx)).size());
    case CB_GETITEMDATA:
      if (idx < 0 || idx >= n) return CB_ERR;
      // A row without data gives 0, because an empty QVariant converts to 0.
      return static_cast<LRESULT>(c->itemData(idx, kDataRole).toLongLong());
    case CB_SETITEMDATA:
      if (idx < 0 || idx >= n) return CB_ERR;
      // Stored as a 64-bit integer, which holds a pointer without loss.
      c->setItemData(idx, QVariant::fromValue<qlonglong>(lp), kDataRole);
      return TRUE;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: return FindItem(ComboItems(c), idx, ToQ(lp), msg == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      int i = FindItem(ComboItems(c), idx, ToQ(lp), false);
      // When nothing matches, the selection stays as it was and the result is -1.
      if (i >= 0) c->setCurrentIndex(i);
      return i;
    }
    case CB_LIMITTEXT:
      // A combo box without an edit field has no line edit, hence the test; the message still
      // succeeds.
      if (c->lineEdit()) c->lineEdit()->setMaxLength(wp == 0 ? 0x7FFFFFFE : static_cast<int>(wp));
      return TRUE;
    case CB_SHOWDROPDOWN:
      if (wp) c->showPopup();
      else c->hidePopup();
      return TRUE;
    case CB_GETDROPPEDSTATE: return c->view() && c->view()->isVisible();
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// A list box made a check list: every row has a check box the user can
// tick; kCheckRole keeps the state last reported, so that a change made by
// the user is told apart from one made by the program.
struct CheckListState : ControlState {
  bool tristate = false;
};
constexpr int kCheckRole = Qt::UserRole + 2;

// Returns null for an ordinary list box, which is how the rest of the code tells the two apart.
CheckListState* CheckListOf(WindowRec* r) { return dynamic_cast<CheckListState*>(r->state.get()); }

void MakeCheckable(WindowRec* r, QListWidgetItem* it) {
  CheckListState* st = CheckListOf(r);
  if (!st || !it) return;
  Qt::ItemFlags f = it->flags() | Qt::ItemIsUserCheckable;
  if (st->tristate) f |= Qt::ItemIsUserTristate;
  it->setFlags(f);
  // A row that already has a recorded state keeps its tick, so making the list a check list again
  // does not clear it.
  if (!it->data(kCheckRole).isValid()) {
    // Qt draws the box once the item has a check state, so setting the flag alone would not show
    // it.
    it->setCheckState(Qt::Unchecked);
    it->setData(kCheckRole, 0);
  }
}

// The numbers are those that kLbSetCheck takes: 0 unticked, 1 ticked, 2 partly ticked.
int CheckOf(Qt::CheckState s) { return s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0; }

QWidget* CreateList(WindowRec* rec, QWidget* parent) {
  HWND h = rec->self;
  auto* l = new QListWidget(parent);
  // Qt raises itemChanged for a change to text or data as well, so the handler filters: it goes on
  // for check lists, for rows with a box, and when the state differs from the last one reported.
  QObject::connect(l, &QListWidget::itemChanged, [h](QListWidgetItem* it) {
    WindowRec* r = Rec(h);
    if (!r || r->quiet || !CheckListOf(r) || !(it->flags() & Qt::ItemIsUserCheckable)) return;
    int now = CheckOf(it->checkState());
    if (it->data(kCheckRole).toInt() == now) return;
    {
      // Storing the new state raises itemChanged again; quiet makes that inner call return at
      // once.
      QuietScope q(r);
      it->setData(kCheckRole, now);
    }
    // Sent outside the inner scope, so changes the parent makes while handling it go through the
    // normal path.
    NotifyCommand(h, CLBN_CHKCHANGE);
  });
  l->setSelectionMode(
      (rec->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))
          ? (rec->style & LBS_EXTENDEDSEL ? QAbstractItemView::ExtendedSelection : QAbstractItemView::MultiSelection)
          : QAbstractItemView::SingleSelection);
  QObject::connect(l, &QListWidget::itemSelectionChanged, [h] {
    WindowRec* r = Rec(h);
    // A list without LBS_NOTIFY does not report its selection; double clicks follow the same rule,
    // while check changes are sent regardless.
    if (!r || r->quiet || !(r->style & LBS_NOTIFY)) return;
    NotifyCommand(h, LBN_SELCHANGE);
  });
  QObject::connect(l, &QListWidget::itemDoubleClicked, [h](QListWidgetItem*) {
    WindowRec* r = Rec(h);
    if (!r || r->quiet || !(r->style & LBS_NOTIFY)) return;
    NotifyCommand(h, LBN_DBLCLK);
  });
  return l;
}

QStringList ListItems(QListWidget* l) {
  QStringList out;
  for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
  return out;
}

LRESULT ListProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* l = qobject_cast<QListWidget*>(r->widget);
  // Clearing, inserting and selecting below all change the selection; with quiet set, none of it
  // reaches the parent as LBN_SELCHANGE.
  QuietScope q(r);
  const int n = l->count();
  const int idx = static_cast<int>(static_cast<INT_PTR>(wp));
  switch (msg) {
    case LB_ADDSTRING: {
      int pos = (r->style & LBS_SORT) ? SortedPos(ListItems(l), ToQ(lp)) : n;
      l->insertItem(pos, ToQ(lp));
      // New rows must get their box here, because kLbMakeCheckList converts just the rows present
      // at that time. On an ordinary list the call does nothing.
      MakeCheckable(r, l->item(pos));
      return pos;
    }
    case LB_INSERTSTRING: {
      int pos = (idx < 0 || idx > n) ? n : idx;
      l->insertItem(pos, ToQ(lp));
      MakeCheckable(r, l->item(pos));
      return pos;
    }
    case kLbMakeCheckList: {
      auto st = std::make_unique<CheckListState>();
      // The low four bits hold the button type; either three-state kind allows a partly ticked
      // row.
      st->tristate = (wp & 0x0F) == BS_AUTO3STATE || (wp & 0x0F) == BS_3STATE;
      // The state must be in place before the loop, since MakeCheckable looks for it and skips
      // rows without it.
      r->state = std::move(st);
      for (int i = 0; i < n; ++i) MakeCheckable(r, l->item(i));
      return TRUE;
    }
    case kLbSetCheck: {
      if (idx < 0 || idx >= n || !CheckListOf(r)) return LB_ERR;
      int c = static_cast<int>(lp);
      // State 2 is refused on a two-state list, in line with what the user can reach there.
      if (c < 0 || c > 2 || (c == 2 && !CheckListOf(r)->tristate)) return LB_ERR;
      QListWidgetItem* it = l->item(idx);
      it->setCheckState(c == 1 ? Qt::Checked : c == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
      // Recorded as already reported. Without it the next change by the user would be compared
      // with an outdated value, and one that matched it would go unreported.
      it->setData(kCheckRole, c);
      return 0;
    }
    case kLbGetCheck:
      if (idx < 0 || idx >= n || !CheckListOf(r)) return LB_ERR;
      return CheckOf(l->item(idx)->checkState());
    case kLbEnableItem: {
      if (idx < 0 || idx >= n) return LB_ERR;
      QListWidgetItem* it = l->item(idx);
      it->setFlags(lp ? (it->flags() | Qt::ItemIsEnabled) : (it->flags() & ~Qt::ItemIsEnabled));
      return 0;
    }
    case kLbIsItemEnabled:
      if (idx < 0 || idx >= n) return LB_ERR;
      return (l->item(idx)->flags() & Qt::ItemIsEnabled) ? TRUE : FALSE;
    case LB_DELETESTRING:
      if (idx < 0 || idx >= n) return LB_ERR;
      // takeItem hands the row over to the caller, so it has to be deleted here.
      delete l->takeItem(idx);
      return l->count();
    case LB_RESETCONTENT: l->clear(); return 0;
    case LB_GETCOUNT: return n;
    // Qt keeps a current row even when it is not selected, so both are checked before a row is
    // reported.
    case LB_GETCURSEL: return l->currentRow() >= 0 && l->item(l->currentRow())->isSelected() ? l->currentRow() : LB_ERR;
    case LB_SETCURSEL:
      if (idx < 0 || idx >= n) {
        // Any index outside the list clears the selection and the current row together, so
        // LB_GETCURSEL then finds neither.
        l->clearSelection();
        l->setCurrentRow(-1);
        return idx < 0 ? 0 : LB_ERR;
      }
      l->setCurrentRow(idx);
      return idx;
    case LB_GETSEL:
      if (idx < 0 || idx >= n) return LB_ERR;
      return l->item(idx)->isSelected();
    case LB_SETSEL: {
      int i = static_cast<int>(lp);
      // -1 stands for all rows; wp says whether they are selected or cleared.
      if (i == -1) {
        for (int k = 0; k < n; ++k) l->item(k)->setSelected(wp != 0);
        return 0;
      }
      if (i < 0 || i >= n) return LB_ERR;
      l->item(i)->setSelected(wp != 0);
      return 0;
    }
    case LB_GETSELCOUNT: return static_cast<LRESULT>(l->selectedItems().size());
    case LB_GETTEXT:
      if (idx < 0 || idx >= n) return LB_ERR;
      // As with CB_GETLBTEXT there is no buffer size in the message; the caller must size the
      // buffer from LB_GETTEXTLEN plus 1.
      return CopyText(ToStd(l->item(idx)->text()), static_cast<WPARAM>(-1) >> 1, lp);
    case LB_GETTEXTLEN:
      if (idx < 0 || idx >= n) return LB_ERR;
      return static_cast<LRESULT>(ToStd(l->item(idx)->text()).size());
    case LB_GETITEMDATA:
      if (idx < 0 || idx >= n) return LB_ERR;
      return static_cast<LRESULT>(l->item(idx)->data(kDataRole).toLongLong());
    case LB_SETITEMDATA:
      if (idx < 0 || idx >= n) return LB_ERR;
      l->item(idx)->setData(kDataRole, QVariant::fromValue<qlonglong>(lp));
      return TRUE;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: return FindItem(ListItems(l), idx, ToQ(lp), msg == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      int i = FindItem(ListItems(l), idx, ToQ(lp), false);
      if (i >= 0) l->setCurrentRow(i);
      return i;
    }
    case LB_GETTOPINDEX: {
      // Finds the row at the top by looking just inside the corner of the view. An empty list has
      // nothing there and gives 0.
      QListWidgetItem* it = l->itemAt(2, 2);
      return it ? l->row(it) : 0;
    }
    case LB_SETTOPINDEX:
      if (idx < 0 || idx >= n) return LB_ERR;
      l->scrollToItem(l->item(idx), QAbstractItemView::PositionAtTop);
      return 0;
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Up-down (spin) control

struct SpinState : ControlState {
  // lower may be greater than upper. Code that tests limits therefore takes the min and max of the
  // two, and the direction of "up" follows from which is greater.
  int lower = 100;  // the control's initial range is 100..0
  int upper = 0;
  int pos = 0;
  HWND buddy = nullptr;
};

void SetBuddyText(WindowRec* r) {
  auto* st = static_cast<SpinState*>(r->state.get());
  // Does nothing without a buddy or without UDS_SETBUDDYINT, so callers need not test either.
  if (st->buddy && (r->style & UDS_SETBUDDYINT)) SetText(st->buddy, std::to_string(st->pos));
}

// The position read back from a buddy that shows an integer.
void ReadBuddy(WindowRec* r) {
  auto* st = static_cast<SpinState*>(r->state.get());
  if (!st->buddy || !(r->style & UDS_SETBUDDYINT)) return;
  std::string t = Text(st->buddy);
  // A text that cannot be a plain number leaves the position as it was. The limit of 10 characters
  // keeps the value short, and letters or spaces rule the text out.
  if (t.empty() || t.size() > 10 || t.find_first_not_of("-0123456789") != std::string::npos) return;
  try {
    // Text such as "-" passes the test above but is no number; stol throws, and the position stays
    // unchanged.
    long v = std::stol(t);
    int lo = std::min(st->lower, st->upper), hi = std::max(st->lower, st->upper);
    // A number outside the range is ignored, not clamped: with a range of 0 to 100, a typed 250
    // leaves the last position in force.
    if (v >= lo && v <= hi) st->pos = static_cast<int>(v);
  } catch (...) {
  }
}

void SpinStep(HWND h, bool up) {
  WindowRec* r = Rec(h);
  if (!r || !r->widget->isEnabled()) return;
  auto* st = static_cast<SpinState*>(r->state.get());
  // Picks up what the user typed into the buddy, so the step starts from the number on screen.
  ReadBuddy(r);
  NMUPDOWN nm{};
  nm.iPos = st->pos;
  nm.iDelta = up ? 1 : -1;
  // The parent may refuse the step with a non-zero answer, or change nm.iDelta to step by another
  // amount; the code below uses the value as it comes back.
  if (NotifyParent(h, &nm.hdr, static_cast<UINT>(UDN_DELTAPOS)) != 0) return;
  // The parent may have destroyed the control while handling the notification, so the record is
  // fetched again before the state is used.
  r = Rec(h);
  if (!r) return;
  int lo = std::min(st->lower, st->upper), hi = std::max(st->lower, st->upper);
  // "Up" moves toward upper. With the initial range, lower 100 and upper 0, the up arrow lowers
  // the position by 1.
  int step = st->upper >= st->lower ? nm.iDelta : -nm.iDelta;
  long next = static_cast<long>(st->pos) + step;
  // With a range of 0 to 10 and position 10, a step to 11 gives 0 under UDS_WRAP and stays at 10
  // without it. The next line does the same at the lower end.
  if (next > hi) next = (r->style & UDS_WRAP) ? lo : hi;
  if (next < lo) next = (r->style & UDS_WRAP) ? hi : lo;
  st->pos = static_cast<int>(next);
  // The buddy is updated before the scroll messages, so a parent that reads its text in response
  // finds the new number.
  SetBuddyText(r);
  UINT scroll = (r->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  if (r->parent) {
    Send(r->parent, scroll, MAKEWPARAM(SB_THUMBPOSITION, st->pos), reinterpret_cast<LPARAM>(h));
    Send(r->parent, scroll, MAKEWPARAM(SB_ENDSCROLL, st->pos), reinterpret_cast<LPARAM>(h));
  }
}

QWidget* CreateSpin(WindowRec* rec, QWidget* parent) {
  rec->state = std::make_unique<SpinState>();
  HWND h = rec->self;
  auto* w = new QWidget(parent);
  bool horz = rec->style & UDS_HORZ;
  QBoxLayout* lay = horz ? static_cast<QBoxLayout*>(new QHBoxLayout(w)) : new QVBoxLayout(w);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  auto* upBtn = new QToolButton(w);
  auto* downBtn = new QToolButton(w);
  upBtn->setObjectName(QStringLiteral("up"));
  downBtn->setObjectName(QStringLiteral("down"));
  upBtn->setArrowType(horz ? Qt::RightArrow : Qt::UpArrow);
  downBtn->setArrowType(horz ? Qt::LeftArrow : Qt::DownArrow);
  // Holding the button down raises clicked repeatedly, so the position keeps moving.
  upBtn->setAutoRepeat(true);
  downBtn->setAutoRepeat(true);
  for (QToolButton* b : {upBtn, downBtn}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b->setFocusPolicy(Qt::NoFocus);  // the arrows are no tab stops: the buddy has the keys
  }
  // The decreasing arrow goes on the left in a horizontal control, the increasing one on top in a
  // vertical one.
  if (horz) {
    lay->addWidget(downBtn);
    lay->addWidget(upBtn);
  } else {
    lay->addWidget(upBtn);
    lay->addWidget(downBtn);
  }
  QObject::connect(upBtn, &QToolButton::clicked, [h] { SpinStep(h, true); });
  QObject::connect(downBtn, &QToolButton::clicked, [h] { SpinStep(h, false); });
  // The automatic buddy is the control made just before this one.
  if ((rec->style & UDS_AUTOBUDDY) && rec->parent) {
    std::vector<HWND> sib = Children(rec->parent);
    auto it = std::find(sib.begin(), sib.end(), h);
    // The first child of the parent has nothing before it, so it stays without a buddy.
    if (it != sib.end() && it != sib.begin()) static_cast<SpinState*>(rec->state.get())->buddy = *(it - 1);
  }
  return w;
}

// Puts the control beside its buddy, taking its width from the buddy, as
// UDS_ALIGNRIGHT and UDS_ALIGNLEFT ask.
void AlignToBuddy(WindowRec* r) {
  auto* st = static_cast<SpinState*>(r->state.get());
  if (!st->buddy || !(r->style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  QWidget* b = Widget(st->buddy);
  if (!b) return;
  // At least 12 pixels, so that the arrows remain usable when the control was made with little or
  // no width.
  int w = std::max(12, r->widget->width());
  QRect g = b->geometry();
  if (r->style & UDS_ALIGNRIGHT) {
    // The two overlap by 2 pixels so that their borders join. With a buddy at x 10, 100 wide, and
    // a control 16 wide, the buddy shrinks to 86 (columns 10 to 95) and the arrows take 94 to 109.
    // The total stays as it was.
    b->setGeometry(g.x(), g.y(), std::max(1, g.width() - w + 2), g.height());
    r->widget->setGeometry(g.right() - w + 1, g.y(), w, g.height());
  } else {
    // The mirror image: with the same numbers the arrows take columns 10 to 25 and the buddy 24 to
    // 109.
    b->setGeometry(g.x() + w - 2, g.y(), std::max(1, g.width() - w + 2), g.height());
    r->widget->setGeometry(g.x(), g.y(), w, g.height());
  }
}

LRESULT SpinProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* st = static_cast<SpinState*>(r->state.get());
  switch (msg) {
    // Aligns with the buddy that CreateSpin found; one given later is aligned by UDM_SETBUDDY.
    case WM_CREATE: AlignToBuddy(r); return 0;
    case UDM_SETRANGE:
      // The upper limit is in the low word and the lower limit in the high word. The cast to SHORT
      // keeps the sign, so 0xFFFF is -1. The 32-bit message has the lower limit first, in wParam.
      st->upper = static_cast<SHORT>(LOWORD(lp));
      st->lower = static_cast<SHORT>(HIWORD(lp));
      return 0;
    case UDM_SETRANGE32:
      st->lower = static_cast<int>(static_cast<INT_PTR>(wp));
      st->upper = static_cast<int>(lp);
      return 0;
    case UDM_GETRANGE: return MAKELONG(st->upper, st->lower);
    case UDM_GETRANGE32:
      if (wp) *reinterpret_cast<int*>(wp) = st->lower;
      if (lp) *reinterpret_cast<int*>(lp) = st->upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = st->pos;
      int v = msg == UDM_SETPOS ? static_cast<SHORT>(LOWORD(lp)) : static_cast<int>(lp);
      int lo = std::min(st->lower, st->upper), hi = std::max(st->lower, st->upper);
      // The position is held within the range in whichever order its ends are given; std::clamp
      // needs the smaller one first. The text is then written to the buddy, and the old position
      // is returned.
      st->pos = std::clamp(v, lo, hi);
      SetBuddyText(r);
      return old;
    }
    // Reads the buddy first, so a number the user has just typed counts even if no arrow was
    // pressed.
    case UDM_GETPOS: ReadBuddy(r); return MAKELONG(st->pos, 0);
    case UDM_GETPOS32:
      ReadBuddy(r);
      // lp points to an error flag, which is always cleared: unreadable text leaves the last
      // position in force.
      if (lp) *reinterpret_cast<BOOL*>(lp) = FALSE;
      return st->pos;
    case UDM_SETBUDDY: {
      HWND old = st->buddy;
      st->buddy = reinterpret_cast<HWND>(wp);
      AlignToBuddy(r);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(st->buddy);
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Trackbar

struct SliderState : ControlState {
  // Carries the kind of movement from actionTriggered to valueChanged, since the second signal
  // gives a value but not what caused it.
  int lastAction = QAbstractSlider::SliderNoAction;
};

// Translates Qt's slider actions into the codes of WM_HSCROLL and WM_VSCROLL. "Add" maps to down
// because a larger value lies lower or further right in Win32 terms. Anything not listed,
// including no action, counts as a position set directly.
UINT TrackCode(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return TB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub: return TB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd: return TB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub: return TB_PAGEUP;
    case QAbstractSlider::SliderToMinimum: return TB_TOP;
    case QAbstractSlider::SliderToMaximum: return TB_BOTTOM;
    case QAbstractSlider::SliderMove: return TB_THUMBTRACK;
    default: return TB_THUMBPOSITION;
  }
}

QWidget* CreateSlider(WindowRec* rec, QWidget* parent) {
  HWND h = rec->self;
  rec->state = std::make_unique<SliderState>();
  auto* s = new QSlider((rec->style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
  s->setRange(0, 100);
  s->setTickPosition((rec->style & TBS_NOTICKS) ? QSlider::NoTicks : QSlider::TicksBelow);
  s->setTickInterval(1);
  s->setPageStep(20);
  // Qt raises this before valueChanged, so the action is already noted when the value arrives.
  QObject::connect(s, &QAbstractSlider::actionTriggered, [h](int action) {
    if (WindowRec* r = Rec(h)) static_cast<SliderState*>(r->state.get())->lastAction = action;
  });
  QObject::connect(s, &QAbstractSlider::valueChanged, [h](int v) {
    WindowRec* r = Rec(h);
    if (!r || r->quiet || !r->parent) return;
    auto* st = static_cast<SliderState*>(r->state.get());
    UINT msg = (r->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    UINT code = TrackCode(st->lastAction);
    // Used once: a later change without an action must not be reported under the old code.
    st->lastAction = QAbstractSlider::SliderNoAction;
    // Just a drag carries the position here. For line and page steps the word is 0, and the parent
    // asks with TBM_GETPOS.
    Send(r->parent, msg, MAKEWPARAM(code, code == TB_THUMBTRACK ? v : 0), reinterpret_cast<LPARAM>(h));
    // A step is complete at once, so the end message follows directly; a drag ends in the
    // sliderReleased handler below. Rec(h) is tested again because the parent may have destroyed
    // the control during the first message.
    if (code != TB_THUMBTRACK && Rec(h)) Send(r->parent, msg, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(h));
  });
  QObject::connect(s, &QAbstractSlider::sliderReleased, [h] {
    WindowRec* r = Rec(h);
    if (!r || !r->parent) return;
    auto* sl = qobject_cast<QSlider*>(r->widget);
    UINT msg = (r->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    // The end of a drag: the final position first, then the end message if the control still
    // exists.
    Send(r->parent, msg, MAKEWPARAM(TB_THUMBPOSITION, sl->value()), reinterpret_cast<LPARAM>(h));
    if (Rec(h)) Send(r->parent, msg, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(h));
  });
  return s;
}

LRESULT SliderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* s = qobject_cast<QSlider*>(r->widget);
  // Setting the position or narrowing the range can change the value; with quiet set the parent
  // gets no scroll message for it.
  QuietScope q(r);
  switch (msg) {
    case TBM_GETPOS: return s->value();
    case TBM_GETRANGEMIN: return s->minimum();
    case TBM_GETRANGEMAX: return s->maximum();
    case TBM_SETPOS: s->setValue(static_cast<int>(lp)); return 0;
    // The minimum is in the low word and the maximum in the high word, both signed 16-bit numbers.
    case TBM_SETRANGE: s->setRange(static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))); return 0;
    case TBM_SETRANGEMIN: s->setMinimum(static_cast<int>(lp)); return 0;
    case TBM_SETRANGEMAX: s->setMaximum(static_cast<int>(lp)); return 0;
    case TBM_SETTICFREQ: s->setTickInterval(static_cast<int>(wp)); return 0;
    case TBM_SETPAGESIZE: {
      int old = s->pageStep();
      s->setPageStep(static_cast<int>(lp));
      return old;
    }
    case TBM_SETLINESIZE: {
      int old = s->singleStep();
      s->setSingleStep(static_cast<int>(lp));
      return old;
    }
    case TBM_CLEARTICS: s->setTickPosition(QSlider::NoTicks); return 0;
    case TBM_SETTIC: return TRUE;
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------
// Progress bar and scroll bar

QWidget* CreateProgress(WindowRec* rec, QWidget* parent) {
  auto* p = new QProgressBar(parent);
  p->setOrientation((rec->style & PBS_VERTICAL) ? Qt::Vertical : Qt::Horizontal);
  p->setRange(0, 100);
  p->setValue(0);
  p->setTextVisible(false);
  // The step for PBM_STEPIT has no counterpart in QProgressBar, so it is kept as a property on the
  // widget.
  p->setProperty("step", 10);
  return p;
}

LRESULT ProgressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* p = qobject_cast<QProgressBar*>(r->widget);
  auto clampSet = [p](int v) {
    // Qt marks a bar that has been reset by a value below the minimum; callers are given the
    // minimum instead.
    int old = p->value() < p->minimum() ? p->minimum() : p->value();
    // QProgressBar ignores a value outside its range, so without the clamp, 120 on a range of 0 to
    // 100 would leave the bar where it was instead of filling it.
    p->setValue(std::clamp(v, p->minimum(), p->maximum()));
    return old;
  };
  switch (msg) {
    case PBM_SETRANGE: {
      LRESULT old = MAKELONG(p->minimum(), p->maximum());
      // Both words are taken as unsigned here, so negative limits need PBM_SETRANGE32.
      p->setRange(LOWORD(lp), HIWORD(lp));
      return old;
    }
    case PBM_SETRANGE32: {
      LRESULT old = MAKELONG(p->minimum(), p->maximum());
      p->setRange(static_cast<int>(static_cast<INT_PTR>(wp)), static_cast<int>(lp));
      return old;
    }
    // A non-zero wParam asks for the lower limit.
    case PBM_GETRANGE: return wp ? p->minimum() : p->maximum();
    case PBM_SETPOS: return clampSet(static_cast<int>(static_cast<INT_PTR>(wp)));
    case PBM_DELTAPOS: return clampSet(p->value() + static_cast<int>(static_cast<INT_PTR>(wp)));
    case PBM_GETPOS: return std::max(p->value(), p->minimum());
    case PBM_SETSTEP: {
      int old = p->property("step").toInt();
      p->setProperty("step", static_cast<int>(static_cast<INT_PTR>(wp)));
      return old;
    }
    case PBM_STEPIT: {
      int next = p->value() + p->property("step").toInt();
      // Passing the end starts over with the remainder: on 0 to 100 with step 10, 95 goes to 105
      // and so to 5. Reaching 100 exactly does not wrap.
      if (next > p->maximum()) next = p->minimum() + (next - p->maximum());
      int old = p->value();
      p->setValue(next);
      return old;
    }
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

QWidget* CreateScroll(WindowRec* rec, QWidget* parent) {
  HWND h = rec->self;
  rec->state = std::make_unique<SliderState>();
  auto* s = new QScrollBar((rec->style & SBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
  s->setInvertedControls(false);  // arrow keys go the way of the arrows, as on Windows
  QObject::connect(s, &QAbstractSlider::actionTriggered, [h](int action) {
    WindowRec* r = Rec(h);
    if (!r || r->quiet || !r->parent) return;
    auto* sb = qobject_cast<QScrollBar*>(r->widget);
    UINT msg = (r->style & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    UINT code = TrackCode(action);
    // A scroll bar does not move by itself: the parent sets the position.
    int pos = sb->sliderPosition();
    {
      QuietScope q(r);
      // Undoes the movement before Qt turns it into a new value. The bar moves for good once the
      // parent answers with SBM_SETPOS.
      sb->setSliderPosition(sb->value());
    }
    // A drag carries the wanted position; for line and page steps the parent works it out from the
    // code.
    Send(r->parent, msg, MAKEWPARAM(code, code == TB_THUMBTRACK ? pos : 0), reinterpret_cast<LPARAM>(h));
  });
  return s;
}

LRESULT ScrollProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* r = Rec(h);
  if (!r) return DefaultClassProc(h, msg, wp, lp);
  auto* s = qobject_cast<QScrollBar*>(r->widget);
  QuietScope q(r);
  switch (msg) {
    case SBM_SETPOS: {
      int old = s->value();
      s->setValue(static_cast<int>(static_cast<INT_PTR>(wp)));
      return old;
    }
    case SBM_GETPOS: return s->value();
    case SBM_SETRANGE: s->setRange(static_cast<int>(static_cast<INT_PTR>(wp)), static_cast<int>(lp)); return 0;
    case SBM_GETRANGE:
      // Either pointer may be null, for a caller that wants one end of the range.
      if (wp) *reinterpret_cast<int*>(wp) = s->minimum();
      if (lp) *reinterpret_cast<int*>(lp) = s->maximum();
      return 0;
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

}  // namespace

// Binds each Win32 class name to the function that makes its widget, the one that answers its
// messages and, for the controls, the framework class of the object that wraps it. A new control
// needs its entry here as well as its Create and Proc functions.
void RegisterControlClasses() {
  // "#32770" is the class name Win32 gives to dialog windows. No framework object type is named
  // for it here.
  RegisterWindowClass("#32770", {CreateDialogWidget, DialogProc});
  RegisterWindowClass("Button", {CreateButton, ButtonProc, {}, MakeObject<CButton>});
  RegisterWindowClass("Static", {CreateStatic, StaticProc, {}, MakeObject<CStatic>});
  RegisterWindowClass("Edit", {CreateEdit, EditProc, {}, MakeObject<CEdit>});
  RegisterWindowClass("ComboBox", {CreateCombo, ComboProc, {}, MakeObject<CComboBox>});
  RegisterWindowClass("ListBox", {CreateList, ListProc, {}, MakeObject<CListBox>});
  RegisterWindowClass("ScrollBar", {CreateScroll, ScrollProc, {}, MakeObject<CScrollBar>});
  RegisterWindowClass("msctls_updown32", {CreateSpin, SpinProc, {}, MakeObject<CSpinButtonCtrl>});
  RegisterWindowClass("msctls_trackbar32", {CreateSlider, SliderProc, {}, MakeObject<CSliderCtrl>});
  RegisterWindowClass("msctls_progress32", {CreateProgress, ProgressProc, {}, MakeObject<CProgressCtrl>});
  // Plain windows for the classes drawn elsewhere or not yet drawn here.
  for (const char* name : {"ToolbarWindow32", "tooltips_class32"})
    RegisterWindowClass(name, {CreatePlainWidget, DefaultClassProc});
  RegisterCommonControlClasses();
  RegisterTreeListClass();
  RegisterToolbarClass();
  RegisterPaintClasses();
  RegisterFrameClasses();
}

}  // namespace qelui
