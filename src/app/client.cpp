#include "app/client.h"

#include "conference/conference.h"
#include "conference/frmconf.h"
#include "contacts/frmmain.h"
#include "contacts/trayicon.h"
#include "desktop/desktopservices.h"
#include "protocol/messageservice.h"
#include "protocol/sessionwindow.h"
#include "settings/serverlistmodel.h"
#include "wire/failure.h"

#include <QCoreApplication>
#include <QEvent>

Client::Client(const ClientConfig& config, const ClientServices& services)
    : m_config(config)
    , m_platform(services)
    , m_serverInUse(config.chatServerHost)
    , m_reporter(services.messages)
    , m_dispatcher(services.messages, m_reporter)
    , m_knownServers(m_config.paths.knownServersFile())
    , m_session(m_dispatcher, services.messages, m_knownServers)
    , m_reconnect(m_session)
    , m_fileDialog(services.fileDialogs)
    , m_images(m_config.paths.iconsDir())
    , m_notifier(services.notifications, services.tray, [this] { return m_settings.Notify == 1; })
    , m_buddies(m_session, m_reporter, m_settings, services.sounds, services.clock)
    , m_help(m_config.paths.helpIndex(), m_config.paths.iconsDir() + QStringLiteral("kelvo.png"),
             services.urls, m_windows)
    , m_history({m_config.paths.historyFile(), m_settings, m_session, m_reporter})
    , m_historyWindows({m_history, m_config.paths, m_settings, services.messages, m_windows},
                       m_session)
    , m_pm({{m_config.paths, m_settings, services.beeper, m_fileDialog, services.urls, m_session,
             m_reporter, m_windows},
            services.messages,
            services.sounds,
            services.clock},
           {m_buddyDialogs, m_help}, m_buddies.model())
    , m_buddyDialogs({services.messages, m_reporter, m_session, m_windows}, m_buddies.model(),
                     &m_images, m_pm)
    , m_offline({m_config.paths, m_settings, m_reporter, services.urls, m_session, m_windows},
                services.clock, m_pm)
    , m_search(
          {services.messages, m_reporter, services.beeper, services.urls, m_session, m_windows},
          {m_pm, m_buddyDialogs})
    , m_settingsWindows({m_config.paths, m_settings, services.beeper, m_fileDialog, m_windows},
                        {m_config.paths, services.messages, m_reporter, m_session, m_windows}) {
    m_main = new frmMain({m_config.paths, m_settings, services.messages, m_reporter,
                          services.beeper, services.urls, m_session, m_dispatcher, m_windows},
                         m_buddies, services.tray, m_images);

    m_login = std::make_unique<LoginWindows>(
        frmLogin::Services{m_serverInUse, m_config.defaultServerHost, m_config.paths,
                           services.messages, m_reporter, services.beeper, services.urls,
                           services.credentials, m_session, m_dispatcher, m_windows},
        frmRegistration::Services{m_serverInUse, services.messages, m_reporter, m_session,
                                  m_dispatcher, m_windows},
        *m_main);

    ConferenceLinks conferenceLinks;
    conferenceLinks.buddies = &m_buddies.model();
    conferenceLinks.mainWindow = m_main.data();
    conferenceLinks.conversations = &m_pm;
    conferenceLinks.profiles = this;
    conferenceLinks.help = &m_help;
    conferenceLinks.history = &m_history;
    conferenceLinks.historyWindow = &m_historyWindows;
    m_conference = std::make_unique<Conference>(
        ConferenceServices{m_config.paths, m_settings, services.messages, m_reporter,
                           services.sounds, services.beeper, services.urls, services.clock,
                           m_fileDialog, m_session, m_windows},
        conferenceLinks);

    frmMain::Links mainLinks;
    mainLinks.login = m_login.get();
    mainLinks.settings = &m_settingsWindows;
    mainLinks.buddyDialogs = &m_buddyDialogs;
    mainLinks.conversations = &m_pm;
    mainLinks.search = &m_search;
    mainLinks.offline = &m_offline;
    mainLinks.conference = m_conference.get();
    mainLinks.help = &m_help;
    mainLinks.history = &m_historyWindows;
    m_main->setLinks(mainLinks);

    // Messages beyond the PM windows' limit are kept as offline messages.
    m_pm.setOverflowStore(&m_offline);
    m_pm.setHistory(&m_history, &m_historyWindows);
    // What arrives for a window the user is not in is shown on the desktop.
    m_pm.setArrivalNotice(&m_notifier);
    m_offline.setArrivalNotice(&m_notifier);
    m_conference->setArrivalNotice(&m_notifier);

    // Unread conversations: their buddies in bold, their number in the tray tip, until each
    // window is activated.
    m_pm.setUnreadConversations(&m_unread);
    m_conference->setUnreadConversations(&m_unread);
    QObject::connect(
        &m_unread, &UnreadConversations::buddyChanged, &m_buddies.model(),
        [this](const QString& buddy, bool unread) { m_buddies.model().setUnread(buddy, unread); });
    QObject::connect(&m_unread, &UnreadConversations::countChanged, m_main.data(),
                     [main = m_main.data()](int count) { main->setUnreadConversations(count); });
    m_settingsWindows.setSavedHandler([this] { applyConversationSettings(); });

    // A connection that drops is got back with the details of the user's last login, held in
    // memory only; the user's own logout or exit ends that.
    m_reconnect.setView(m_main.data());
    m_reconnect.setWindows([this] { return m_windows.implementing<SessionWindow>(); });
    m_reconnect.setEnabled([this] { return m_settings.Reconnect == 1; });
    // A server that fails hands over to the others of the user's server list, read at each
    // drop so that the list as last saved counts. A list that cannot be read leaves the server
    // in use alone; the editor reports it when it opens the list.
    m_reconnect.setServerList([file = m_config.paths.serverListFile()] {
        try {
            return ReadServerList(file);
        } catch (const Failure&) {
            return QStringList();
        }
    });
    QObject::connect(m_login.get(), &LoginWindows::loggedIn, &m_reconnect,
                     &ReconnectController::remember);
    QObject::connect(m_main.data(), &frmMain::sessionEndedByUser, &m_reconnect,
                     &ReconnectController::forget);
    QObject::connect(m_main.data(), &frmMain::reconnectNowRequested, &m_reconnect,
                     &ReconnectController::reconnectNow);
    QObject::connect(m_main.data(), &frmMain::reconnectStopRequested, &m_reconnect,
                     &ReconnectController::stop);
    // The main window is half destroyed when it says so: nothing may reach it any more, so the
    // reconnect's announcements to it are cut before the reconnect forgets.
    QObject::connect(m_main.data(), &QObject::destroyed, &m_reconnect, [this](QObject* main) {
        QObject::disconnect(&m_reconnect, nullptr, main, nullptr);
        m_reconnect.setView(nullptr);
        m_reconnect.forget();
    });
    QObject::connect(&m_reconnect, &ReconnectController::changed, m_main.data(),
                     [this] { showReconnectState(); });
    // A login that another server of the list took makes it the server the windows offer.
    QObject::connect(&m_reconnect, &ReconnectController::restored, m_main.data(),
                     [this] { m_serverInUse = m_reconnect.serverInUse(); });
    QObject::connect(&m_reconnect, &ReconnectController::refused, m_main.data(),
                     [this](const QString& result) { reconnectRefused(result); });

    // The main window owns the report boxes and the dispatcher's own boxes; a send on a
    // socket that is not connected runs its connection-close path.
    m_reporter.setOwner(m_main.data());
    const QPointer<frmMain> main = m_main;
    m_reporter.setNotConnectedHandler([main] {
        if (main)
            main->ConnSock_Close();
    });
    m_dispatcher.setMainWindow(m_main.data());
    m_session.setBoxOwner(m_main.data());

    // The server's records and who takes them:
    //   "+LI" (the login window or the reconnecting), "+RU"           LoginRecords
    //   "+SO", "+BL", "+LOn", "+LOff", "+UNV"                         BuddyList
    //   "+PM"                                                         PMRouting
    //   "+OM"                                                         OfflineMessages
    //   "+SU"                                                         UserSearch
    //   "+CDet", "+CO", "+CE", "+CM", "+CI"                           Conference
    // ("+UNO", "+FR", "+FA" and unknown codes are the dispatcher's own.)
    m_loginRecords = std::make_unique<LoginRecords>(m_reconnect, *m_login);
    m_dispatcher.addListener(*m_loginRecords);
    m_dispatcher.addListener(m_buddies);
    m_dispatcher.addListener(m_pm);
    m_dispatcher.addListener(m_offline);
    m_dispatcher.addListener(m_search);
    m_dispatcher.addListener(*m_conference);
}

Client::~Client() {
    // Nothing of the connection may reach a window or a list that is about to go.
    m_session.closeSocket();
    m_dispatcher.reset();
    m_dispatcher.removeAllListeners();
    // Windows released but not deleted yet, then the main window with the windows it owns,
    // then the others: all of them before the services they hold.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete m_main.data();
    const QList<QWidget*> open = m_windows.openWindows();
    QList<QPointer<QWidget>> left(open.cbegin(), open.cend());
    for (const QPointer<QWidget>& window : std::as_const(left))
        delete window.data();
}

bool Client::start() {
    return m_main && m_main->Form_Load();
}

void Client::applyConversationSettings() {
    for (frmPM* pm : m_windows.findAll<frmPM>())
        pm->applySettings();
    for (frmConf* conference : m_windows.findAll<frmConf>())
        conference->applySettings();
}

void Client::LoginRecords::CheckLogin(const QString& result) {
    if (m_reconnect.awaitsLoginAnswer())
        m_reconnect.loginAnswer(result);
    else
        m_login.CheckLogin(result);
}

void Client::LoginRecords::RegisterUser(const QString& result, const QString& url) {
    m_login.RegisterUser(result, url);
}

void Client::showReconnectState() {
    if (!m_main)
        return;
    switch (m_reconnect.state()) {
    case ReconnectController::State::Idle:
        m_main->showReconnectState(QString(), false);
        return;
    case ReconnectController::State::Waiting:
        // One arg() for both: a "%2" in the server's text stays as it is.
        m_main->showReconnectState(
            QStringLiteral("Reconnecting to %1 in %2 s")
                .arg(m_reconnect.serverTried(), QString::number(m_reconnect.secondsLeft())),
            true);
        return;
    case ReconnectController::State::Connecting:
    case ReconnectController::State::LoggingIn:
        m_main->showReconnectState(
            QStringLiteral("Reconnecting to %1...").arg(m_reconnect.serverTried()), true);
        return;
    }
}

void Client::reconnectRefused(const QString& result) {
    if (!m_main)
        return;
    QString text;
    if (result == QLatin1String("Login=False"))
        text = QStringLiteral("Reconnecting stopped: the server refused the login details. Log "
                              "in again from the File menu.");
    else if (result == QLatin1String("CUgd"))
        text = QStringLiteral("Reconnecting stopped: this I.M. server needs a newer version of "
                              "the I.M. client.");
    else
        text = QStringLiteral("Reconnecting stopped: the server's answer to the login was "
                              "invalid.");
    m_main->showReconnectState(QStringLiteral("Reconnecting stopped"), false);
    m_platform.messages.ShowMessage(text, MsgBox::Information, QString(), m_main.data());
}

bool Client::profilesShown() const {
    return m_main && m_main->profilesShown();
}
