// Shared parts of the collection and element classes: the non-owning back
// reference to the Application, the field record of elements, and the
// enumerator over a collection's list.
#ifndef ZEPPROC_OBJECT_MODEL_ELEMENTS_H_
#define ZEPPROC_OBJECT_MODEL_ELEMENTS_H_

#include <string>
#include <vector>

#include "object_model/field_record.h"
#include "platform/automation/enumerator.h"
#include "zepproc/application.hpp"

namespace zep {

// Adds the Application back reference to a collection or element interface.
// Setting only stores the reference; reading gives null once it is gone.
template <class Base>
class WithApplication : public Base {
 public:
  void SetApplication(const Ref<zep::Application>& value) override { application_.Reset(value); }
  Ref<zep::Application> Application() override { return application_.Lock(); }
  // Whether `app` is this object's Application; takes no reference.
  bool BelongsTo(const zep::Application* app) const { return application_.Refers(app); }

 protected:
  // The Application, or an "object not set" error naming `what` when there is none.
  Ref<zep::Application> RequireApplication(const char* what) {
    Ref<zep::Application> a = application_.Lock();
    if (!a) throw Error::ObjectNotSet(std::string(what) + " has no Application");
    return a;
  }

 private:
  WeakRef<zep::Application> application_;
};

// Adds the field record to an element interface.
template <class Base>
class WithFields : public WithApplication<Base> {
 public:
  Variant Value(const std::string& field_name) override { return fields_.Value(field_name); }
  void SetValue(const std::string& field_name, const Variant& value) override {
    fields_.SetValue(field_name, value);
  }

 protected:
  FieldRecord fields_;
};

// An enumerator over a snapshot of `items`.
template <class T>
DispatchPtr EnumeratorOver(const std::vector<Ref<T>>& items) {
  std::vector<Variant> values;
  values.reserve(items.size());
  for (const auto& i : items) values.push_back(Variant::Object(i.AsDispatch()));
  return MakeRef<Enumerator>(std::move(values)).AsDispatch();
}

}  // namespace zep

#endif  // ZEPPROC_OBJECT_MODEL_ELEMENTS_H_
