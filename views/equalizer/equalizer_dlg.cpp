/*
 * Runs the equalizer panel and carries its commands to the rippers manager's equalizer. The
 * constructor creates the control, connects the event sink and takes the equalizer; panel events
 * then reach OnFSCommandEvent, and OnFSCommand sorts them by name. A preset sends its bands
 * through that same function, so the panel and the presets share one path. The dialog is not shown
 * by its constructor but by the "show" command. Quit, Escape, closing and deletion all lead to
 * DestroyWindow, which does its work once, guarded by m_bDestroyed.
 */
#include "views/equalizer/equalizer_dlg.h"

#include "app/app_messages.h"
#include "app/app_paths.h"
#include "app/dunmere_app.h"

#include "com/variant.h"
#include "xml/document.h"

#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QPointer>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Template 211: the dialog exactly covers its control (178 x 87 dialog units).
constexpr int kWidth = 267;
constexpr int kHeight = 141;
constexpr char kEqualizerFile[] = "eq.xml";
constexpr char kPresetsFile[] = "EQPresets.xml";
constexpr char kControlClass[] = "{FE7B7A38-2C47-43D5-B53E-FC554919999D}";
// Numbers of the panel's commands read as in English (United States).
constexpr LCID kEnglishUnitedStates = 1033;

// The panel's band commands, in band order.
constexpr const char* kBands[] = {"60", "170", "310", "600", "1000", "3000", "6000", "12000", "14000", "16000"};

bool EqualsNoCase(const std::string& a, const char* b)
{
    // Equal lengths are established first, so b[i] stays inside its string in the loop.
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The args of a command as a number; false when they are none, or no
// finite one.
bool ToNumber(const std::string& args, float* number)
{
    CComVariant value(args);
    // The fixed locale makes "1.5" read with a decimal point whatever the user's regional settings
    // are. The finite test comes second because fltVal holds the result only after a successful
    // conversion.
    if (FAILED(VariantChangeTypeEx(&value, &value, kEnglishUnitedStates, 0, VT_R4)) || !std::isfinite(value.fltVal))
        return false;
    *number = value.fltVal;
    return true;
}

// The screen place "x$y" the panel gives with "presets"; false when the
// args hold none.
bool ToScreenPlace(const std::string& args, QPoint* place)
{
    const size_t dollar = args.find('$');
    if (dollar == std::string::npos)
        return false;
    int x = 0, y = 0;
    const char* end = args.data() + args.size();
    // Both numbers must fill their side of the dollar sign completely: "120$45" gives x 120 and y
    // 45, while "120$" or "12 $45" is refused and leaves place unchanged.
    const auto [xEnd, xError] = std::from_chars(args.data(), args.data() + dollar, x);
    const auto [yEnd, yError] = std::from_chars(args.data() + dollar + 1, end, y);
    if (xError != std::errc() || xEnd != args.data() + dollar || yError != std::errc() || yEnd != end)
        return false;
    *place = QPoint(x, y);
    return true;
}

// The presets ship beside the program; the state is the user's.
std::string FileBesideProgram(const char* name) { return GetProgramFolder() + "/" + name; }
std::string UserFile(const char* name) { return GetUserFilesFolder() + "/" + name; }

// The dialog's stored control state.
CComPtr<IPropertyBag> TemplateState()
{
    return movie::CreatePropertyBag({{"_cx", CComVariant(ULONG(7064))},
                                     {"_cy", CComVariant(ULONG(3731))},
                                     {"_transparent", CComVariant(false)},
                                     {"_scalemode", CComVariant(LONG(NoScale))},
                                     {"_quality", CComVariant(LONG(QHigh))},
                                     {"_seamlesstabbing", CComVariant(true)},
                                     {"_alignmode", CComVariant("LT")}});
}

// The "preset" elements of the presets document, in order.
std::vector<xml::Element> Presets(const xml::Document& document)
{
    std::vector<xml::Element> presets;
    xml::Element root = document.root();
    if (!root || root.name() != "presets")
        return presets;
    // Other elements are skipped without being counted. The menu and ApplyPreset both take their
    // index from this list, so the same number means the same preset in an unchanged file.
    for (xml::Element child = root.firstChild(); child; child = child.nextSibling()) {
        if (child.name() == "preset")
            presets.push_back(child);
    }
    return presets;
}

std::string AttributeOrEmpty(const xml::Element& element, const char* name)
{
    std::string value;
    return element.attribute(name, &value) ? value : std::string();
}

}  // namespace

// pPlacement is kept as a plain pointer and written in DestroyWindow, so it must stay valid until
// the dialog has gone.
CEqualizerDlg::CEqualizerDlg(QWidget* pParent, WINDOWPLACEMENT* pPlacement, IXStreamRipper* pRippersManager)
    : QDialog(pParent, Qt::Dialog | Qt::FramelessWindowHint),
      m_pPlacement(pPlacement),
      m_pRippersManager(pRippersManager),
      m_pHost(new movie::CAxWindow(this))
{
    setFixedSize(kWidth, kHeight);
    setModal(false);
    m_pHost->setGeometry(0, 0, kWidth, kHeight);
    m_pHost->setObjectName(QString::number(kControlId));
    // On failure m_pControl stays null; that is the sign Create looks for, as a constructor
    // returns no result.
    if (SUCCEEDED(m_pHost->CreateControl(kControlClass, TemplateState())))
        m_pHost->QueryControl(&m_pControl);
    if (m_pControl)
        m_sink.Advise(m_pControl);
    // A preset chosen from anywhere the director routes its command from.
    AddCommandRange(kFirstPresetCommand, kLastPresetCommand,
                    [this](UINT nID) { ApplyPreset(static_cast<size_t>(nID - kFirstPresetCommand)); });
    OnInitDialog();
}

// Passes false because the object is already being deleted. After an earlier close the call
// returns at the guard.
CEqualizerDlg::~CEqualizerDlg() { DestroyWindow(false); }

CEqualizerDlg* CEqualizerDlg::Create(QWidget* pParent, WINDOWPLACEMENT* pPlacement, IXStreamRipper* pRippersManager)
{
    auto* dialog = new CEqualizerDlg(pParent, pPlacement, pRippersManager);
    if (dialog->m_pControl)
        return dialog;
    delete dialog;
    if (CDunmereApp* app = GetDunmereApp())
        app->GetMainDirector()->AddLogEntry("The equalizer panel (Tonepanel.Equalizer) could not be created",
                                            LOG_ERROR);
    return nullptr;
}

BOOL CEqualizerDlg::OnInitDialog()
{
    // Released first, so that after a failed call no equalizer from an earlier one remains. With
    // none, the commands that need it do nothing.
    m_pEqualizer.Release();
    CComPtr<IDispatch> equalizer;
    if (!m_pRippersManager || FAILED(m_pRippersManager->get_Equlazer(&equalizer)) || !equalizer)
        return FALSE;
    equalizer.QueryInterface(&m_pEqualizer);
    return m_pEqualizer ? TRUE : FALSE;
}

HRESULT CEqualizerDlg::OnFSCommandEvent(BSTR command, BSTR args)
{
    OnFSCommand(ocom::FromBSTR(command), ocom::FromBSTR(args));
    return S_OK;
}

void CEqualizerDlg::OnFSCommand(const std::string& command, const std::string& args)
{
    float number = 0;
    if (EqualsNoCase(command, "quit")) {
        // Queued because the command arrives inside a call from the control, and OnCancel destroys
        // that control; it runs once the call has returned. With this as the context, the call is
        // dropped if the dialog is deleted first.
        QMetaObject::invokeMethod(
            this, [this] { OnCancel(); }, Qt::QueuedConnection);
    } else if (EqualsNoCase(command, "show")) {
        OnShow();
    } else if (EqualsNoCase(command, "enable")) {
        // Any argument other than "true" switches the equalizer off.
        if (m_pEqualizer)
            m_pEqualizer->put_Enable(EqualsNoCase(args, "true") ? 1 : 0);
    } else if (EqualsNoCase(command, "presets")) {
        OnPresets(args);
    } else if (EqualsNoCase(command, "PreAmp")) {
        if (m_pEqualizer && ToNumber(args, &number))
            m_pEqualizer->put_Preamp(number);
    } else {
        // The position in kBands is the band number passed on: "1000" sets band 4. A command that
        // matches no name falls through without effect.
        for (int band = 0; band < static_cast<int>(std::size(kBands)); ++band) {
            if (EqualsNoCase(command, kBands[band])) {
                if (m_pEqualizer && ToNumber(args, &number))
                    m_pEqualizer->SetBand(number, band);
                break;
            }
        }
    }
}

// Hands the panel the state in eq.xml and shows the dialog; a missing or
// broken file shows it without, and a panel that refuses the state keeps
// the dialog as it was.
void CEqualizerDlg::OnShow()
{
    std::unique_ptr<xml::Document> document = xml::Document::load(UserFile(kEqualizerFile));
    if (document) {
        const std::string text = document->toString();
        if (!m_pControl || FAILED(m_pControl->SetVar(CComBSTR("Verb"), CComBSTR(text))))
            return;
    }
    show();
    raise();
    activateWindow();
}

void CEqualizerDlg::OnPresets(const std::string& args)
{
    // Under the panel's button; at the pointer for a panel that gives no place.
    QPoint at;
    if (!ToScreenPlace(args, &at))
        at = QCursor::pos();
    const std::unique_ptr<xml::Document> document = xml::Document::load(FileBesideProgram(kPresetsFile));
    if (!document)
        return;
    const std::vector<xml::Element> presets = Presets(*document);
    if (presets.empty())
        return;

    QMenu menu(parentWidget() ? parentWidget() : this);
    for (size_t i = 0; i < presets.size(); ++i) {
        QAction* item = menu.addAction(QString::fromStdString(AttributeOrEmpty(presets[i], "name")));
        // The id carries the preset's index: the third preset, i = 2, gets 1026, and subtracting
        // kFirstPresetCommand after the choice gives 2 again.
        SetCommandId(item, kFirstPresetCommand + static_cast<UINT>(i));
    }
    // The menu runs its own event loop, in which the dialog can be closed or deleted. The pointer
    // catches deletion and must be tested before m_bDestroyed, which is a member; the flag catches
    // a closed dialog whose deletion is still pending.
    QPointer<CEqualizerDlg> alive(this);
    QAction* chosen = menu.exec(at);
    if (!alive || m_bDestroyed)
        return;
    m_pHost->repaint();
    if (!chosen)
        return;

    ApplyPreset(GetCommandId(chosen) - kFirstPresetCommand);
}

void CEqualizerDlg::ApplyPreset(size_t nIndex)
{
    if (m_bDestroyed)
        return;
    const std::unique_ptr<xml::Document> document = xml::Document::load(FileBesideProgram(kPresetsFile));
    if (!document)
        return;
    const std::vector<xml::Element> presets = Presets(*document);
    // The file is read anew for each preset and the index may come from a routed command, so it
    // need not fit the list found now.
    if (nIndex >= presets.size())
        return;
    // A band command calls out to the equalizer, so the loop checks after each one that the dialog
    // still exists and is open before it touches a member again.
    QPointer<CEqualizerDlg> alive(this);
    for (xml::Element band = presets[nIndex].firstChild(); band; band = band.nextSibling()) {
        if (band.name() != "band")
            continue;
        OnFSCommand(AttributeOrEmpty(band, "name"), AttributeOrEmpty(band, "value"));
        if (!alive || m_bDestroyed)
            return;
    }
    // Must come before "show", which reads eq.xml back: the other way round the panel would
    // receive the state from before the preset.
    if (m_pEqualizer)
        m_pEqualizer->Serialize(CComBSTR(UserFile(kEqualizerFile)));
    OnFSCommand("show", "");
}

void CEqualizerDlg::OnCancel() { DestroyWindow(true); }

// QDialog calls this for Escape and by default only hides the window; here the dialog is torn down
// instead.
void CEqualizerDlg::reject() { OnCancel(); }

void CEqualizerDlg::closeEvent(QCloseEvent* event)
{
    event->accept();
    DestroyWindow(true);
}

// Takes the dialog down in a fixed order: placement, event sink, control, window, and then the
// equalizer's state.
void CEqualizerDlg::DestroyWindow(bool bDelete)
{
    if (m_bDestroyed)
        return;
    // Set before the work starts, so that a call back into the dialog from one of the steps below
    // cannot start a second teardown.
    m_bDestroyed = true;
    // OnDestroy: the placement for the director.
    if (m_pPlacement)
        GetWindowPlacement(this, m_pPlacement);
    // The sink is disconnected while m_pControl still refers to the control, so no panel event
    // reaches the dialog during the rest of the teardown.
    if (m_pControl)
        m_sink.Unadvise(m_pControl);
    m_pControl.Release();
    m_pHost->DestroyControl();
    hide();
    // PostNcDestroy: the equalizer keeps its state beside the program.
    if (m_pEqualizer)
        m_pEqualizer->Serialize(CComBSTR(UserFile(kEqualizerFile)));
    m_pEqualizer.Release();
    // Deferred so that the handler that led here can return first. The destructor then calls this
    // method again and stops at the guard.
    if (bDelete)
        deleteLater();
}
