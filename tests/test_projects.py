"""Projects as frameworks lay them out: `talvo show tables`, run with no
connection option from a login shell (USER is the login name, which is no
database role), lists the tables of the database the project names.

Many layouts name no port, so the server of these tests listens on 5432,
where such a project's database would be."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import login_name
from inprocess import table_rows
from pgcluster import Cluster, port_is_free

ROLE, PASSWORD, DB = "app", "s3cret!pw", "shop"
URL = "postgres://app:s3cret%21pw@127.0.0.1:5432/shop"


@pytest.fixture(scope="module")
def server():
    if not port_is_free(5432):
        pytest.skip("port 5432 is taken on this machine; these projects need it")
    cluster = Cluster(port=5432).start()
    cluster.psql(f"CREATE ROLE {ROLE} LOGIN PASSWORD '{PASSWORD}'")
    cluster.psql(f"CREATE DATABASE {DB} OWNER {ROLE}")
    cluster.psql("CREATE TABLE orders (id int)", database=DB, user=ROLE, password=PASSWORD)
    yield cluster
    cluster.stop()


def lay_out(root, files):
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(content).lstrip())


DJANGO_SETTINGS = """
    import os
    DATABASES = {{"default": {{"ENGINE": {engine!r}, {values}}}}}
"""

# (layout, files); every project names role app, password s3cret!pw, database shop.
LAYOUTS = [
    ("postgres image / Compose .env, no port",
     {".env": "POSTGRES_USER=app\nPOSTGRES_PASSWORD=s3cret!pw\nPOSTGRES_DB=shop\n"}),
    ("Heroku DATABASE_URL, encoded password", {".env": f"DATABASE_URL={URL}\n"}),
    ("SQLAlchemy URL, quoted", {".env": f'SQLALCHEMY_DATABASE_URI="{URL.replace("postgres:", "postgresql+psycopg2:")}"\n'}),
    ("Next.js .env.local over .env", {".env.local": f"DATABASE_URL={URL}\n", ".env": "NEXT_PUBLIC_X=1\n"}),
    ("Laravel", {".env": "APP_NAME=Shop\nDB_CONNECTION=pgsql\nDB_HOST=127.0.0.1\nDB_PORT=5432\n"
                         "DB_DATABASE=shop\nDB_USERNAME=app\nDB_PASSWORD=s3cret!pw\n"}),
    ("FastAPI template", {".env": "POSTGRES_SERVER=127.0.0.1\nPOSTGRES_PORT=5432\nPOSTGRES_USER=app\n"
                                  "POSTGRES_PASSWORD=s3cret!pw\nPOSTGRES_DB=shop\n"}),
    ("Bitnami image", {".env": "POSTGRESQL_USERNAME=app\nPOSTGRESQL_PASSWORD=s3cret!pw\n"
                               "POSTGRESQL_DATABASE=shop\nPOSTGRESQL_PORT_NUMBER=5432\n"}),
    ("libpq names in .env", {".env": "PGHOST=127.0.0.1\nPGUSER=app\nPGPASSWORD=s3cret!pw\nPGDATABASE=shop\n"}),
    ("Metabase", {".env": "MB_DB_TYPE=postgres\nMB_DB_DBNAME=shop\nMB_DB_PORT=5432\nMB_DB_USER=app\n"
                          "MB_DB_PASS=s3cret!pw\nMB_DB_HOST=127.0.0.1\n"}),
    ("n8n", {".env": "DB_TYPE=postgresdb\nDB_POSTGRESDB_DATABASE=shop\nDB_POSTGRESDB_HOST=127.0.0.1\n"
                     "DB_POSTGRESDB_USER=app\nDB_POSTGRESDB_PASSWORD=s3cret!pw\n"}),
    ("Keycloak", {".env": "KC_DB=postgres\nKC_DB_URL=jdbc:postgresql://127.0.0.1:5432/shop\n"
                          "KC_DB_USERNAME=app\nKC_DB_PASSWORD=s3cret!pw\n"}),
    ("TypeORM", {".env": "TYPEORM_CONNECTION=postgres\nTYPEORM_HOST=127.0.0.1\nTYPEORM_USERNAME=app\n"
                         "TYPEORM_PASSWORD=s3cret!pw\nTYPEORM_DATABASE=shop\nTYPEORM_PORT=5432\n"}),
    ("Rails", {"config/database.yml": """
        default: &default
          adapter: postgresql
          encoding: unicode
          pool: <%= ENV.fetch("RAILS_MAX_THREADS") { 5 } %>
          host: 127.0.0.1
        development:
          <<: *default
          database: shop
          username: app
          password: s3cret!pw
        test:
          <<: *default
          database: shop_test
        """}),
    ("Spring Boot properties", {"src/main/resources/application.properties":
        "spring.datasource.url=jdbc:postgresql://127.0.0.1:5432/shop?currentSchema=public\n"
        "spring.datasource.username=app\nspring.datasource.password=s3cret!pw\n"}),
    ("Spring Boot YAML with placeholders", {"src/main/resources/application.yml": """
        spring:
          datasource:
            url: jdbc:postgresql://${DB_HOST:127.0.0.1}:5432/shop
            username: app
            password: ${DB_PASSWORD:s3cret!pw}
        """}),
    ("config.json nested", {"config.json": '{"port": 8080, "database": {"host": "127.0.0.1", '
                                           '"port": 5432, "user": "app", "password": "s3cret!pw", "name": "shop"}}'}),
    ("config.yaml under postgres", {"config.yaml": "postgres:\n  username: app\n  password: s3cret!pw\n"
                                                   "  database: shop\n"}),
    ("ormconfig.json", {"ormconfig.json": '{"type": "postgres", "host": "127.0.0.1", "port": 5432, '
                                          '"username": "app", "password": "s3cret!pw", "database": "shop"}'}),
    ("Gitea app.ini", {"custom/conf/app.ini": "APP_NAME = Gitea\n[database]\nDB_TYPE = postgres\n"
                                              "HOST = 127.0.0.1:5432\nNAME = shop\nUSER = app\nPASSWD = s3cret!pw\n"}),
    ("Grafana", {"grafana.ini": "[database]\ntype = postgres\nhost = 127.0.0.1:5432\nname = shop\n"
                                "user = app\npassword = s3cret!pw\n"}),
    ("Odoo", {"odoo.conf": "[options]\ndb_host = False\ndb_port = 5432\ndb_user = app\n"
                           "db_password = s3cret!pw\ndb_name = shop\n"}),
    ("Django, psycopg2 engine", {"manage.py": "", "mysite/settings.py": DJANGO_SETTINGS.format(
        engine="django.db.backends.postgresql_psycopg2",
        values="'NAME': 'shop', 'USER': 'app', 'PASSWORD': 's3cret!pw', 'HOST': '127.0.0.1'")}),
    ("Django importing a package talvo lacks", {
        "manage.py": "", ".env": f"DATABASE_URL={URL}\n",
        "mysite/settings.py": "import environ\nenv = environ.Env()\nDATABASES = {'default': env.db()}\n"}),
    ("Django reading os.environ from .env", {
        "manage.py": "", ".env": "DB_NAME=shop\nDB_USER=app\nDB_PASSWORD=s3cret!pw\n",
        "mysite/settings.py": DJANGO_SETTINGS.format(
            engine="django.db.backends.postgresql",
            values="'NAME': os.environ['DB_NAME'], 'USER': os.getenv('DB_USER'), "
                   "'PASSWORD': os.environ.get('DB_PASSWORD'), 'HOST': '127.0.0.1', 'PORT': '5432'")}),
]


@pytest.mark.parametrize("files", [files for _, files in LAYOUTS], ids=[name for name, _ in LAYOUTS])
def test_show_tables_with_no_options(server, run_talvo, tmp_path, files):
    project = tmp_path / "project"
    lay_out(project, files)
    p = run_talvo("show", "tables", cwd=project)
    assert p.returncode == 0, p.stdout + p.stderr
    assert "🔍 Using host=127.0.0.1, user=app, db=shop, passwd=*********" in p.stdout
    assert [row[1] for row in table_rows(p.stdout)] == ["orders"]


def test_named_config_file_of_any_kind(server, run_talvo, tmp_path):
    lay_out(tmp_path, {"deploy/prod.properties": "spring.datasource.url=jdbc:postgresql://127.0.0.1/shop"
                                                 "?user=app&password=s3cret%21pw\n"})
    p = run_talvo("deploy/prod.properties", "show", "tables", cwd=tmp_path)
    assert p.returncode == 0, p.stdout + p.stderr
    assert [row[1] for row in table_rows(p.stdout)] == ["orders"]


def test_django_startproject_with_environment_values(server, run_talvo, tmp_path):
    admin = shutil.which("django-admin", path=os.path.dirname(sys.executable))
    subprocess.run([admin, "startproject", "mysite", str(tmp_path)], check=True)
    settings = tmp_path / "mysite" / "settings.py"
    text = settings.read_text()
    start, end = text.index("DATABASES = {"), text.index("# Password validation")
    settings.write_text(text[:start] + textwrap.dedent("""
        DATABASES = {
            "default": {
                "ENGINE": "django.db.backends.postgresql",
                "NAME": os.environ["POSTGRES_DB"],
                "USER": os.environ["POSTGRES_USER"],
                "PASSWORD": os.environ["POSTGRES_PASSWORD"],
                "HOST": os.environ.get("POSTGRES_HOST", "127.0.0.1"),
            }
        }
        # Counts how often the file runs.
        with open(BASE_DIR / "runs", "a") as f:
            f.write("run\\n")
    """) + text[end:].replace("from pathlib import Path", "import os\nfrom pathlib import Path"))
    settings.write_text("import os\n" + settings.read_text())
    lay_out(tmp_path, {".env": "POSTGRES_USER=app\nPOSTGRES_PASSWORD=s3cret!pw\nPOSTGRES_DB=shop\n"})
    p = run_talvo("show", "tables", cwd=tmp_path)
    assert p.returncode == 0, p.stdout + p.stderr
    assert [row[1] for row in table_rows(p.stdout)] == ["orders"]
    assert (tmp_path / "runs").read_text() == "run\n"


def test_settings_file_runs_once_even_when_it_gives_nothing(server, run_talvo, tmp_path):
    lay_out(tmp_path, {"settings.py": "open('runs', 'a').write('run\\n')\n"
                                      "DATABASES = {'default': {'ENGINE': 'django.db.backends.mysql'}}\n"})
    p = run_talvo("show", "tables", cwd=tmp_path)
    assert "❌ Database name required. Use -d/--database" in p.stdout
    assert (tmp_path / "runs").read_text() == "run\n"


def test_environment_and_password_file(server, run_talvo, tmp_path):
    home = tmp_path / "shell-home"
    home.mkdir()
    pgpass = home / ".pgpass"
    pgpass.write_text("127.0.0.1:5432:shop:app:s3cret!pw\n")
    pgpass.chmod(0o600)
    env = {"HOME": home, "PGHOST": "127.0.0.1", "PGUSER": "app", "PGDATABASE": "shop"}
    p = run_talvo("show", "tables", cwd=tmp_path, env=env)
    assert p.returncode == 0, p.stdout + p.stderr
    assert "📄 Found settings in the environment: PG* variables" in p.stdout
    assert [row[1] for row in table_rows(p.stdout)] == ["orders"]

    # An option typed on the command line wins over the environment.
    p = run_talvo("-U", "nobody", "show", "tables", cwd=tmp_path, env=env)
    assert p.returncode == 1 and "user=nobody, db=shop" in p.stdout

    # A service of ~/.pg_service.conf, named by PGSERVICE.
    (home / ".pg_service.conf").write_text("[shop]\nhost=127.0.0.1\nport=5432\ndbname=shop\nuser=app\n")
    p = run_talvo("show", "tables", cwd=tmp_path, env={"HOME": home, "PGSERVICE": "shop"})
    assert [row[1] for row in table_rows(p.stdout)] == ["orders"], p.stdout + p.stderr


def test_compose_file_gives_the_published_port(pg, run_talvo, tmp_path):
    # The .env holds what the container reads; only the Compose file knows
    # where the host reaches it.
    lay_out(tmp_path, {".env": "DB_PASSWORD=" + pg.password + "\n", "compose.yaml": f"""
        services:
          web:
            image: node:20
            environment:
              DATABASE_URL: postgres://postgres:${{DB_PASSWORD}}@db:5432/postgres
          db:
            image: postgres:16
            ports:
              - "127.0.0.1:{pg.port}:5432"
            environment:
              POSTGRES_PASSWORD: ${{DB_PASSWORD}}
        """})
    p = run_talvo("show", "dbs", cwd=tmp_path)
    assert p.returncode == 0, p.stdout + p.stderr
    assert f"📄 Found settings at: {os.path.realpath(tmp_path)}/compose.yaml" in p.stdout
    assert "🔍 Using host=127.0.0.1, user=postgres, db=postgres" in p.stdout


def test_typed_database_wins_over_a_framework_file(server, run_talvo, tmp_path):
    lay_out(tmp_path, {".env": "POSTGRES_USER=app\nPOSTGRES_PASSWORD=s3cret!pw\n"})
    p = run_talvo("show", "tables", "-d", "postgres", cwd=tmp_path)
    assert p.returncode == 0, p.stdout + p.stderr
    assert "user=app, db=postgres" in p.stdout


def test_deliberate_user_still_wins(server, run_talvo, tmp_path):
    lay_out(tmp_path, {".env": f"DATABASE_URL={URL}\n"})
    assert run_talvo("show", "tables", cwd=tmp_path, env={"USER": login_name()}).returncode == 0
    p = run_talvo("show", "tables", cwd=tmp_path, env={"USER": "nobody"})
    assert p.returncode == 1 and "user=nobody" in p.stdout


def test_nothing_found_says_where_it_looked(run_talvo, tmp_path):
    p = run_talvo("show", "tables", cwd=tmp_path)
    lines = p.stdout.splitlines()
    assert lines[-2] == "❌ Database name required. Use -d/--database"
    assert lines[-1].startswith("💡 Looked for settings.py, config.json, .env, .json, .yaml")
    assert f" in {os.path.realpath(tmp_path)}, 1 level below (-dl 1, -ul 0)" in lines[-1]
    assert "--debug" in lines[-1] and " -d " not in lines[-1]


# --- TLS ---------------------------------------------------------------------------

def openssl(*argv, cwd):
    subprocess.run(["openssl", *argv], cwd=cwd, check=True, capture_output=True)


@pytest.fixture(scope="module")
def tls_server(tmp_path_factory):
    """A server with a certificate for "localhost" signed by a CA of its own,
    and a second CA that signed nothing."""
    d = tmp_path_factory.mktemp("tls")
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key",
                "-out", f"{ca}.crt", "-days", "2", "-subj", f"/CN=talvo {ca}", cwd=d)
    (d / "san").write_text("subjectAltName=DNS:localhost\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost", cwd=d)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san", cwd=d)
    cluster = Cluster(ssl_files=(d / "server.crt", d / "server.key")).start()
    cluster.psql(f"CREATE ROLE {ROLE} LOGIN PASSWORD '{PASSWORD}'")
    cluster.psql(f"CREATE DATABASE {DB} OWNER {ROLE}")
    cluster.certs = d
    yield cluster
    cluster.stop()


SSL_IN_USE = "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"


@pytest.mark.parametrize("host,query,connects", [
    ("127.0.0.1", "sslmode=require", True),
    ("localhost", "sslmode=verify-full&sslrootcert={certs}/ca.crt", True),
    ("localhost", "sslmode=verify-full&sslrootcert={certs}/other-ca.crt", False),
    ("127.0.0.1", "sslmode=verify-full&sslrootcert={certs}/ca.crt", False),  # not the name signed
])
def test_tls_from_the_url(tls_server, run_talvo, tmp_path, host, query, connects):
    query = query.format(certs=tls_server.certs)
    lay_out(tmp_path, {".env": f"DATABASE_URL=postgres://app:s3cret%21pw@{host}:{tls_server.port}"
                               f"/shop?{query}\n"})
    p = run_talvo("query", "-q", SSL_IN_USE, cwd=tmp_path)
    if connects:
        assert p.returncode == 0 and table_rows(p.stdout) == [["True"]], p.stdout + p.stderr
    else:
        assert p.returncode == 1
        assert p.stdout.splitlines()[-1].startswith("❌ Connection failed: ")
        assert "certificate" in p.stdout.splitlines()[-1].lower()


def test_tls_from_the_environment(tls_server, run_talvo, tmp_path):
    lay_out(tmp_path, {".env": f"POSTGRES_USER=app\nPOSTGRES_PASSWORD=s3cret!pw\n"
                               f"POSTGRES_DB=shop\nPOSTGRES_PORT={tls_server.port}\n"})
    p = run_talvo("query", "-q", SSL_IN_USE, cwd=tmp_path, env={"PGSSLMODE": "disable"})
    assert table_rows(p.stdout) == [["False"]], p.stdout + p.stderr
    p = run_talvo("query", "-q", SSL_IN_USE, cwd=tmp_path, env={"PGSSLMODE": "require"})
    assert table_rows(p.stdout) == [["True"]], p.stdout + p.stderr


# --- the project root ----------------------------------------------------------------

def test_from_deep_inside_a_repository_up_to_its_root(server, run_talvo, tmp_path):
    repo = tmp_path / "repo"
    lay_out(repo, {".env": f"DATABASE_URL={URL}\n", "a/b/c/x.py": ""})
    (repo / ".git").mkdir()
    p = run_talvo("show", "tables", cwd=repo / "a" / "b" / "c")
    assert p.returncode == 0, p.stdout + p.stderr
    assert [row[1] for row in table_rows(p.stdout)] == ["orders"]

    # A typed -ul is the operator's limit, as it always was.
    p = run_talvo("show", "tables", "-ul", "0", cwd=repo / "a" / "b" / "c")
    assert "❌ Database name required. Use -d/--database" in p.stdout

    (repo / ".env").unlink()
    p = run_talvo("show", "tables", cwd=repo / "a" / "b" / "c")
    assert f", and up to the project's root {os.path.realpath(repo)} (it holds .git" in p.stdout.splitlines()[-1]


def test_a_settings_file_too_large_is_named_once(run_talvo, tmp_path):
    (tmp_path / ".env").write_text("DB_NAME=shop\n" + "# padding\n" * 110_000)
    p = run_talvo("show", "tables", cwd=tmp_path)
    skipped = [line for line in p.stdout.splitlines() if line.startswith("⚠️ Skipped ")]
    assert len(skipped) == 1 and "larger than 1048576 bytes" in skipped[0], p.stdout
    assert "❌ Database name required. Use -d/--database" in p.stdout
