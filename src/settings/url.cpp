// Connection URLs: scheme://user:password@host:port/database?query
#include "settings/settings.hpp"

namespace talvo::settings {
namespace {

nb::dict parse_postgresql_url(nb::object connection_string) {
  if (!nb::isinstance<nb::str>(connection_string)) {
    std::string msg = "connection_string must be a text, not " +
                      text(connection_string.type().attr("__name__"));
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    throw nb::python_error();
  }
  nb::object parsed = nb::module_::import_("urllib.parse").attr("urlparse")(connection_string);
  nb::object path = parsed.attr("path");

  nb::dict result;
  result["protocol"] = parsed.attr("scheme").attr("lower")();
  result["username"] = parsed.attr("username");
  result["password"] = parsed.attr("password");
  result["host"] = parsed.attr("hostname");
  result["port"] = parsed.attr("port");  // ValueError for letters or > 65535
  result["database"] = path[nb::slice(nb::int_(1), nb::none(), nb::none())];
  result["query_params"] = parsed.attr("query");
  result["original_url"] = connection_string;
  return result;
}

}  // namespace

void define_url(nb::module_& m) {
  m.def("parse_postgresql_url", &parse_postgresql_url, "connection_string"_a.none());
}

}  // namespace talvo::settings
