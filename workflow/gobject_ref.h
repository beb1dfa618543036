#pragma once
// Owners for what the MIME library hands out: one reference of a GObject, and
// a string the library allocated. Each releases its object when it goes.

#include <glib-object.h>

#include <string>

namespace brevora {

template <class T>
class GRef {
 public:
  explicit GRef(T* object) : fObject(object) {}
  ~GRef() {
    if (fObject)
      g_object_unref(fObject);
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  T* get() const { return fObject; }

 private:
  T* fObject;
};

class GText {
 public:
  explicit GText(char* text) : fText(text) {}
  ~GText() { g_free(fText); }
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  std::string str() const { return fText ? std::string(fText) : std::string(); }

 private:
  char* fText;
};

}  // namespace brevora
