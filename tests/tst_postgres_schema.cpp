// The tables on a shared PostgreSQL database: the same rules as qbrx.dat, the
// version kept in the database, several registries on one database.
#include "database/database_url.h"
#include "database/postgres_statement.h"
#include "database/registry_database.h"
#include "database/store_failure.h"
#include "support/postgres_server.h"
#include "support/test_engine.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <thread>

namespace {

bool raw(RegistryDatabase& db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(QSqlDatabase::database(db.connectionName(), false));
    if (values.isEmpty())
        return q.exec(sql); // SET and DROP cannot be prepared
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec();
}

// libpq's order of keywords is its own.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

QString rawText(RegistryDatabase& db, const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(db.connectionName(), false));
    if (q.exec(sql) && q.next())
        return q.value(0).toString();
    return QStringLiteral("<no row>");
}

AccountRecord account(const QString& user) {
    AccountRecord r;
    r.User = user;
    r.Password = QStringLiteral("secret");
    r.Name = QStringLiteral("A Server");
    r.Description = QStringLiteral("");
    r.UpdateURL = QStringLiteral("");
    r.Official = 0;
    return r;
}

} // namespace

class PostgresSchemaTest : public QObject {
    Q_OBJECT
    QString m_url;
    std::unique_ptr<RegistryDatabase> m_db;

private slots:
    void initTestCase() {
        if (const QString why = PostgresServer::missingReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }
    void init() {
        QString error;
        m_url = TestEngine::newDatabase(&error);
        QVERIFY2(!m_url.isEmpty(), qPrintable(error));
        m_db = std::make_unique<RegistryDatabase>();
        QVERIFY2(m_db->openServer(m_url, QString(), &error), qPrintable(error));
        QVERIFY(m_db->isServer());
    }
    void cleanup() { m_db.reset(); }

    void newDatabaseHasExactlyTheColumnsKeysAndVersion() {
        QCOMPARE(rawText(*m_db, QStringLiteral(
                                    "SELECT string_agg(column_name || ':' || data_type || ':' || is_identity, ',' "
                                    "ORDER BY ordinal_position) FROM information_schema.columns "
                                    "WHERE table_name = 'Servers'")),
                 QStringLiteral("User:text:NO,Password:text:NO,Name:text:NO,Description:text:NO,UpdateURL:text:NO,"
                                "Official:smallint:NO,Date:smallint:NO,Time:smallint:NO,Bookmark:bigint:YES"));
        QCOMPARE(rawText(*m_db, QStringLiteral(
                                    "SELECT string_agg(column_name || ':' || data_type, ',' ORDER BY ordinal_position) "
                                    "FROM information_schema.columns WHERE table_name = 'Bans'")),
                 QStringLiteral("Number:smallint,Name:text,IP:text,Reason:text,UnbanDate:date"));
        QCOMPARE(rawText(*m_db, QStringLiteral("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
                                               "WHERE tablename IN ('Servers', 'Bans')")),
                 QStringLiteral("BansIP,BansName,Bans_pkey,ServersUser,Servers_pkey"));
        QCOMPARE(rawText(*m_db, QStringLiteral("SELECT \"Version\" FROM \"SchemaVersion\"")), QStringLiteral("2"));
        QCOMPARE(m_db->accounts().count(), 0);
        QCOMPARE(m_db->bans().count(), 0);
        QVERIFY(m_db->filePath().isEmpty());
    }

    void limitsAreEnforcedByTheDatabase_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<bool>("stored");
        const QString s15(15, QLatin1Char('x'));
        const QString s16(16, QLatin1Char('x'));
        const QString insertAccount =
            QStringLiteral("INSERT INTO \"Servers\" (\"User\", \"Password\", \"Name\") VALUES (?, ?, ?)");
        QTest::newRow("user 15") << insertAccount << QVariantList{s15, "p", "n"} << true;
        QTest::newRow("user 16") << insertAccount << QVariantList{s16, "p", "n"} << false;
        QTest::newRow("password 16") << insertAccount << QVariantList{"u", s16, "n"} << false;
        QTest::newRow("name 50") << insertAccount << QVariantList{"u", "p", QString(50, 'n')} << true;
        QTest::newRow("name 51") << insertAccount << QVariantList{"u", "p", QString(51, 'n')} << false;
        QTest::newRow("user null") << insertAccount << QVariantList{QVariant(QMetaType(QMetaType::QString)), "p", "n"}
                                   << false;
        QTest::newRow("user 15 accented") << insertAccount << QVariantList{QString(15, QChar(0xE9)), "p", "n"}
                                          << true;
        const QString insertOfficial = QStringLiteral("INSERT INTO \"Servers\" (\"User\", \"Official\") VALUES ('o', ?)");
        QTest::newRow("official 255") << insertOfficial << QVariantList{255} << true;
        QTest::newRow("official 256") << insertOfficial << QVariantList{256} << false;
        QTest::newRow("official -1") << insertOfficial << QVariantList{-1} << false;
        const QString insertBan =
            QStringLiteral("INSERT INTO \"Bans\" (\"Number\", \"Name\", \"IP\", \"Reason\") VALUES (?, ?, ?, ?)");
        QTest::newRow("ban 255") << insertBan << QVariantList{255, "n", "1.2.3.4", "r"} << true;
        QTest::newRow("ban 256") << insertBan << QVariantList{256, "n", "1.2.3.4", "r"} << false;
        QTest::newRow("ban -1") << insertBan << QVariantList{-1, "n", "1.2.3.4", "r"} << false;
        QTest::newRow("ban name 16") << insertBan << QVariantList{1, s16, "1.2.3.4", "r"} << false;
        QTest::newRow("ban ip 16") << insertBan << QVariantList{1, "n", "1111.222.333.444", "r"} << false;
        QTest::newRow("ban ip 15") << insertBan << QVariantList{1, "n", "111.222.333.444", "r"} << true;
        QTest::newRow("reason 256") << insertBan << QVariantList{1, "n", "1.2.3.4", QString(256, 'r')} << false;
        const QString insertDate =
            QStringLiteral("INSERT INTO \"Bans\" (\"Number\", \"Name\", \"IP\", \"UnbanDate\") VALUES (1, 'n', 'i', ?)");
        QTest::newRow("date iso") << insertDate << QVariantList{"2026-12-31"} << true;
        QTest::newRow("date impossible") << insertDate << QVariantList{"2026-02-30"} << false;
    }
    void limitsAreEnforcedByTheDatabase() {
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QFETCH(bool, stored);
        QCOMPARE(raw(*m_db, sql, values), stored);
    }

    // The same folding as SQLite's NOCASE: ASCII letters only.
    void namesAreUniqueWithoutRegardToAsciiCase() {
        QVERIFY(raw(*m_db, QStringLiteral("INSERT INTO \"Servers\" (\"User\") VALUES ('abc')")));
        QVERIFY(!raw(*m_db, QStringLiteral("INSERT INTO \"Servers\" (\"User\") VALUES ('ABC')")));
        QVERIFY(raw(*m_db, QStringLiteral("INSERT INTO \"Servers\" (\"User\") VALUES (?)"), {QString(QChar(0xE9))}));
        QVERIFY(raw(*m_db, QStringLiteral("INSERT INTO \"Servers\" (\"User\") VALUES (?)"), {QString(QChar(0xC9))}));
        QCOMPARE(m_db->accounts().find(QString(QChar(0xC9)))->User, QString(QChar(0xC9)));
        QCOMPARE(m_db->accounts().find(QStringLiteral("AbC"))->User, QStringLiteral("abc"));
        QCOMPARE(m_db->accounts().names(), QStringList({"abc", QString(QChar(0xC9)), QString(QChar(0xE9))}));
    }

    void emptyTextStaysTextAndUnsetFieldsStayNull() {
        const qint64 id = m_db->accounts().add(account("empty"));
        QVERIFY(id > 0);
        QCOMPARE(rawText(*m_db, QStringLiteral("SELECT (\"Description\" = '')::text || (\"UpdateURL\" = '')::text || "
                                               "(\"Date\" IS NULL)::text || (\"Time\" IS NULL)::text FROM \"Servers\"")),
                 QStringLiteral("truetruetruetrue"));
        const auto r = m_db->accounts().findByBookmark(id);
        QVERIFY(r && !r->Description.isNull() && r->Description.isEmpty());
        QVERIFY(raw(*m_db, QStringLiteral("INSERT INTO \"Servers\" (\"User\") VALUES ('bare')")));
        const auto bare = m_db->accounts().find(QStringLiteral("bare"));
        QVERIFY(bare && !bare->Official.has_value() && bare->Password.isNull());
        BanRecord ban{3, QStringLiteral("b"), QStringLiteral("1.2.3.4"), std::nullopt, QDate(2026, 12, 31)};
        QVERIFY(m_db->bans().add(ban));
        // Read back as the same day whatever the session's date style.
        QVERIFY(raw(*m_db, QStringLiteral("SET DateStyle = 'SQL, DMY'")));
        const auto back = m_db->bans().findByNumber(3);
        QVERIFY(back && !back->Reason.has_value());
        QCOMPARE(back->UnbanDate, std::optional<QDate>(QDate(2026, 12, 31)));
    }

    void aNulCharacterIsRefusedInTheRegistrysWords() {
        AccountRecord r = account("nul");
        r.Name = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QString error;
        QCOMPARE(m_db->accounts().add(r, &error), 0);
        QCOMPARE(error, QStringLiteral("A value does not fit its field."));
        QVERIFY(!m_db->accounts().find(QStringLiteral("nul")));
        // The statement is usable again at once.
        QVERIFY(m_db->accounts().add(account("nul")) > 0);
    }

    void refusalCodes() {
        QCOMPARE(PostgresStatement::refusalOf("23505"), StoreRefusal::Duplicate);
        QCOMPARE(PostgresStatement::refusalOf("23514"), StoreRefusal::DoesNotFit);
        QCOMPARE(PostgresStatement::refusalOf("22001"), StoreRefusal::DoesNotFit);
        QCOMPARE(PostgresStatement::refusalOf("22003"), StoreRefusal::DoesNotFit);
        QCOMPARE(PostgresStatement::refusalOf("23502"), StoreRefusal::MissingValue);
        QCOMPARE(PostgresStatement::refusalOf("57014"), StoreRefusal::Busy);
        QCOMPARE(PostgresStatement::refusalOf("08006"), StoreRefusal::Unreachable);
        QCOMPARE(PostgresStatement::refusalOf(nullptr), StoreRefusal::Unreachable);
        QCOMPARE(PostgresStatement::refusalOf("42P01"), StoreRefusal::Other);
        QCOMPARE(StoreFailure::fromRefusal(StoreRefusal::Unreachable, QString()),
                 QStringLiteral("The database server cannot be reached."));
        int n = 0;
        QCOMPARE(PostgresStatement::numberedPlaceholders("a = ? AND b = '?' AND \"c?\" = ?", &n),
                 QByteArray("a = $1 AND b = '?' AND \"c?\" = $2"));
        QCOMPARE(n, 2);
    }

    void aSecondRegistrySharesTheTables() {
        RegistryDatabase second;
        QString error;
        QVERIFY2(second.openServer(m_url, QString(), &error), qPrintable(error));
        QVERIFY(m_db->accounts().add(account("shared")) > 0);
        QCOMPARE(second.accounts().find(QStringLiteral("SHARED"))->User, QStringLiteral("shared"));
        QCOMPARE(second.accounts().add(account("Shared"), &error), 0);
        QCOMPARE(error, QStringLiteral("An account by that name already exists."));
        QVERIFY(second.bans().add(BanRecord{1, "one", "10.0.0.0", {}, {}}));
        QCOMPARE(m_db->bans().findByIP(QStringLiteral("10.0.0.0"))->Name, QStringLiteral("one"));
        QVERIFY(second.accounts().removeAll());
        QCOMPARE(m_db->accounts().count(), 0);
        QCOMPARE(rawText(*m_db, QStringLiteral("SELECT \"Version\" FROM \"SchemaVersion\"")), QStringLiteral("2"));
    }

    // Registries starting at the same moment on an empty database take turns.
    void registriesStartingTogetherBothSucceed() {
        QString error;
        const QString url = TestEngine::newDatabase(&error);
        QVERIFY2(!url.isEmpty(), qPrintable(error));
        constexpr int kCount = 4;
        bool ok[kCount] = {};
        QString errors[kCount];
        std::vector<std::thread> threads;
        for (int i = 0; i < kCount; ++i)
            threads.emplace_back([&, i] {
                RegistryDatabase db;
                ok[i] = db.openServer(url, QString(), &errors[i]);
            });
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < kCount; ++i)
            QVERIFY2(ok[i], qPrintable(errors[i]));
    }

    void aNewerVersionIsRefusedAndLeftAsItIs() {
        QVERIFY(raw(*m_db, QStringLiteral("UPDATE \"SchemaVersion\" SET \"Version\" = 3")));
        RegistryDatabase second;
        QString error;
        QVERIFY(!second.openServer(m_url, QString(), &error));
        QVERIFY2(error.startsWith(QLatin1String("cannot open the PostgreSQL database registry")), qPrintable(error));
        QVERIFY2(error.endsWith(QLatin1String(": the database was written by a newer program (schema version 3; this "
                                              "program knows versions up to 2); it is left as it is")),
                 qPrintable(error));
        QCOMPARE(rawText(*m_db, QStringLiteral("SELECT \"Version\" FROM \"SchemaVersion\"")), QStringLiteral("3"));
    }

    void aMissingTableIsRefused() {
        QVERIFY(raw(*m_db, QStringLiteral("DROP TABLE \"Bans\"")));
        RegistryDatabase second;
        QString error;
        QVERIFY(!second.openServer(m_url, QString(), &error));
        QVERIFY2(error.endsWith(QLatin1String(": the tables Servers and Bans are not both present")), qPrintable(error));
    }

    void anUnreachableServerIsNamedWithoutThePassword() {
        RegistryDatabase db;
        QString error;
        QVERIFY(!db.openServer(QStringLiteral("host=/nonexistent dbname=tav user=tav password=hunter2"), QString(),
                               &error));
        QVERIFY2(error.startsWith(QLatin1String(
                     "cannot open the PostgreSQL database tav on the socket in /nonexistent as tav: ")),
                 qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("hunter2")), qPrintable(error));
        QVERIFY(!db.isOpen());
        QVERIFY(!db.openServer(QStringLiteral("postgresql://tav:hunter2@[bad"), QString(), &error));
        QVERIFY2(!error.contains(QLatin1String("hunter2")), qPrintable(error));
    }

    void connectionStrings() {
        QString error;
        auto uri = DatabaseUrl::parse(QStringLiteral("postgresql://tav:se%27cret@db.example:5433/tavdb"), &error);
        QVERIFY2(uri, qPrintable(error));
        QCOMPARE(uri->describe(), QStringLiteral("PostgreSQL database tavdb on db.example port 5433 as tav"));
        QVERIFY(uri->hasPassword());
        QCOMPARE(uri->password(), QStringLiteral("se'cret"));
        QCOMPARE(sorted(uri->connectOptions()),
                 sorted({"host='db.example'", "port='5433'", "dbname='tavdb'", "user='tav'", "connect_timeout=10",
                              "tcp_user_timeout=10000"}));
        auto kv = DatabaseUrl::parse(
            QStringLiteral("host=/run/postgresql dbname=tav connect_timeout=3 application_name='it\\'s'"), &error);
        QVERIFY2(kv, qPrintable(error));
        QVERIFY(!kv->hasPassword());
        QCOMPARE(kv->describe(), QStringLiteral("PostgreSQL database tav on the socket in /run/postgresql"));
        QCOMPARE(sorted(kv->connectOptions()), sorted({"host='/run/postgresql'", "dbname='tav'", "connect_timeout='3'",
                                                    "application_name='it\\'s'", "tcp_user_timeout=10000"}));
        QVERIFY(!DatabaseUrl::parse(QStringLiteral("just words"), &error));
        QVERIFY(!error.contains(QLatin1String("words")));
        QVERIFY(!DatabaseUrl::parse(QStringLiteral(""), &error));
        QCOMPARE(error, QStringLiteral("the database URL is empty"));
        QVERIFY(!DatabaseUrl::parse(QStringLiteral("dbname='a;b'"), &error));
        QCOMPARE(error, QStringLiteral("the database URL's dbname contains a ';', which the PostgreSQL driver cannot "
                                       "pass on"));
    }
};

QTEST_GUILESS_MAIN(PostgresSchemaTest)
#include "tst_postgres_schema.moc"
