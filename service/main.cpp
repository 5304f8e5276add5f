// kivopro-service: the removal service and its backend, for self-hosting, demos and the tests.
//
//   kivopro-service [--host ADDRESS] [--port N] [--data DIR] [--database ADDRESS] [--images DIR]
//                   [--accounts FILE] [--queue N] [--model-niceness N] [--workers N] [--max-connections-per-client N]
//                   [--trusted-proxy ADDRESS]

#include "AccountStore.h"
#include "AccountsFileImport.h"
#include "PrivateImageFolder.h"
#include "ServiceServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

void printLine(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

[[noreturn]] void quit(int code, const QString& message)
{
    std::fprintf(stderr, "kivopro-service: %s\n", qPrintable(message));
    std::exit(code);
}

// A server keeps one descriptor per connection: use all the system allows.
int raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    return int(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

int numberOption(const QCommandLineParser& parser, const QCommandLineOption& option, int minimum, int maximum)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        quit(2, QStringLiteral("--%1 must be a number from %2 to %3").arg(option.names().constFirst()).arg(minimum).arg(maximum));
    return value;
}

} // namespace

int main(int argc, char* argv[])
{
    // SIGINT and SIGTERM end the service cleanly: block them in every thread (the server's
    // threads inherit the mask) and wait for them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The database holds API keys and the images are users' photos: everything the service
    // creates is its user's alone.
    umask(077);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kivopro-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The KIVOPRO removal service and its backend."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                        QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one (default 8080)."),
                                        QStringLiteral("N"), QStringLiteral("8080"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("Folder for the SQLite database and the images (default %1).")
                                    .arg(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)),
        QStringLiteral("DIR"), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("SQLite file (default DIR/kivopro-service.sqlite) or postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE "
                       "(add ?host=/socket/folder for a Unix socket); several instances can share one PostgreSQL database."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption imagesOption(
        QStringLiteral("images"), QStringLiteral("Folder for the transactions' images (default DIR/images); instances "
                                                 "sharing a database must share it too."),
        QStringLiteral("DIR"));
    const QCommandLineOption accountsOption(
        QStringLiteral("accounts"), QStringLiteral("Import a JSON accounts file of earlier versions (once; the file is kept)."),
        QStringLiteral("FILE"));
    const QCommandLineOption keyFileOption(
        QStringLiteral("key-file"),
        QStringLiteral("File with the secret that protects the stored API keys, created when missing (default "
                       "DIR/api-keys.secret); instances sharing a database must share it. Keep it out of the "
                       "database's backups."),
        QStringLiteral("FILE"));
    const QCommandLineOption queueOption(
        QStringLiteral("queue"), QStringLiteral("Removals admitted at once; more are answered 503 with Retry-After (default 16)."),
        QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption nicenessOption(
        QStringLiteral("model-niceness"),
        QStringLiteral("Niceness (0-19) of the model's threads: requests go first while removals run; use 0 on a "
                       "machine shared with other busy work (default 10)."),
        QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption workersOption(QStringLiteral("workers"), QStringLiteral("Threads answering requests (default 8)."),
                                           QStringLiteral("N"), QStringLiteral("8"));
    const QCommandLineOption perClientOption(
        QStringLiteral("max-connections-per-client"),
        QStringLiteral("Connections one client address may hold; 0 for no limit (default 128)."), QStringLiteral("N"),
        QStringLiteral("128"));
    const QCommandLineOption proxyOption(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("Address of a reverse proxy in front: its connections are not limited per client and its "
                       "X-Forwarded-For and X-Forwarded-Proto are believed."),
        QStringLiteral("ADDRESS"));
    parser.addOptions({hostOption, portOption, dataOption, databaseOption, imagesOption, accountsOption, keyFileOption, queueOption,
                       nicenessOption, workersOption, perClientOption, proxyOption});
    parser.process(app);

    kivo::service::ServiceServer::Options options;
    options.host = parser.value(hostOption);
    options.port = numberOption(parser, portOption, 0, 65535);
    options.removalQueueCapacity = numberOption(parser, queueOption, 1, 1000);
    options.modelNiceness = numberOption(parser, nicenessOption, 0, 19);
    options.workerThreads = numberOption(parser, workersOption, 1, 256);
    options.limits.maxConnectionsPerClient = numberOption(parser, perClientOption, 0, 1 << 20);
    options.limits.maxConnections = std::max(64, raiseFileLimit() - 64);
    options.limits.trustedProxy = parser.value(proxyOption);
    options.preloadModel = true;

    const QString dataFolder = QDir(parser.value(dataOption)).absolutePath();
    if (!QDir().mkpath(dataFolder)
        || !QFile::setPermissions(dataFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        quit(1, QStringLiteral("cannot create the private folder %1").arg(dataFolder));
    const QString database = parser.isSet(databaseOption) ? parser.value(databaseOption)
                                                          : QDir(dataFolder).filePath(QStringLiteral("kivopro-service.sqlite"));
    options.imageFolder = parser.isSet(imagesOption) ? QDir(parser.value(imagesOption)).absolutePath()
                                                     : QDir(dataFolder).filePath(QStringLiteral("images"));

    // The secret that finds and decrypts API keys stays out of the database (and its backups).
    const QString keyFile = parser.isSet(keyFileOption) ? parser.value(keyFileOption)
                                                        : QDir(dataFolder).filePath(QStringLiteral("api-keys.secret"));
    kivo::service::AccountStore store(database, std::chrono::seconds(5), keyFile);
    QString message;
    if (!store.open(&message))
        quit(1, message);
    kivo::service::PrivateImageFolder images(options.imageFolder);
    if (!images.prepare(&message))
        quit(1, message);
    if (parser.isSet(accountsOption)) {
        if (!kivo::service::importAccountsFile(store, parser.value(accountsOption), images, &message))
            quit(1, message);
        printLine(message);
    }

    // A fresh store gets one account; its credentials are shown once, below, so it can be used.
    std::optional<kivo::service::AccountStore::NewAccount> demo;
    try {
        demo = store.ensureDemoAccount();
    } catch (const kivo::service::StoreFailure& failure) {
        quit(1, QString::fromStdString(failure.what()));
    }

    kivo::service::ServiceServer server(store, options);
    if (!server.start(&message))
        quit(1, message);

    printLine(QStringLiteral("database: %1").arg(store.description()));
    printLine(QStringLiteral("images: %1").arg(options.imageFolder));
    if (demo) {
        printLine(QStringLiteral("demo account: email %1 password %2").arg(demo->email, demo->password));
        printLine(QStringLiteral("demo account API key: %1").arg(demo->apiKey));
    }
    // Last: whoever waits for this line has the whole banner.
    printLine(QStringLiteral("kivopro-service listening on %1").arg(server.address()));

    int signal = 0;
    sigwait(&stopSignals, &signal);
    printLine(QStringLiteral("kivopro-service stopping"));
    server.stop();
    return 0;
}
