#pragma once
// Arrays of tagged objects kept in ascending tag order for binary search; the tags are unique.
#include <cstdint>
#include <new>

#include "text/EPtrArray.h"
#include "text/EWideString.h"

// A tag and the object it names. A plain record owned by the array that holds it: destroying it
// deletes the object, then the tag.
template <typename Tag, typename Obj>
struct ETaggedElement {
  ETaggedElement(Tag&& t, Obj* o) : tag(static_cast<Tag&&>(t)), object(o) {}
  ~ETaggedElement() { delete object; }
  ETaggedElement(const ETaggedElement&) = delete;
  ETaggedElement& operator=(const ETaggedElement&) = delete;

  Tag tag;
  Obj* object;
};

// Tag order: strings compare with their own Compare (case-sensitive, a prefix before its
// extensions), other tags with "<".
template <typename Tag>
int CompareTags(const Tag& a, const Tag& b) {
  if constexpr (requires { a.Compare(b.GetString()); }) {
    return a.Compare(b.GetString());
  } else {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
}

template <typename Tag, typename Obj>
class ETagSortArray : public EObjArray<ETaggedElement<Tag, Obj>> {
 public:
  using Element = ETaggedElement<Tag, Obj>;

  // Stores `object` under `tag`, taking ownership of it: an equal tag's old object is deleted
  // and replaced, otherwise a new element goes to its sorted place with the tag (moved in when
  // the caller hands it over). Returns the element's index, or -1 when memory is refused (the
  // object is then deleted).
  std::int32_t SetTagged(Tag tag, Obj* object) {
    std::int32_t low = 0;
    if (Element* found = Search(tag, low)) {
      if (found->object != object) {
        delete found->object;
        found->object = object;
      }
      return low;
    }
    auto* element = new (std::nothrow) Element(static_cast<Tag&&>(tag), object);
    if (element == nullptr) {
      delete object;
      return -1;
    }
    if (!this->InsertAt(static_cast<std::uint32_t>(low), element)) {
      delete element;
      return -1;
    }
    return low;
  }

  // The object stored under `tag`, or null.
  Obj* GetTagged(const Tag& tag) const {
    std::int32_t index = 0;
    Element* found = Search(tag, index);
    return found != nullptr ? found->object : nullptr;
  }

 private:
  // Binary search: the element with an equal tag (its index in `index`), or null with the
  // index where the tag belongs.
  Element* Search(const Tag& tag, std::int32_t& index) const {
    std::int32_t low = 0, high = static_cast<std::int32_t>(this->GetCount()) - 1;
    while (low <= high) {
      std::int32_t middle = (low + high) >> 1;
      Element* element = this->GetAt(static_cast<std::uint32_t>(middle));
      int order = CompareTags(tag, element->tag);
      if (order < 0) {
        high = middle - 1;
      } else if (order > 0) {
        low = middle + 1;
      } else {
        index = middle;
        return element;
      }
    }
    index = low;
    return nullptr;
  }
};

// Objects named by UTF-16 strings.
template <typename Obj>
class EWStrTagArray : public ETagSortArray<EWideString, Obj> {};
