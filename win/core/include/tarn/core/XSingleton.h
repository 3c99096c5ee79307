// Base of the process-wide singletons (the device catalogue, the USB find
// list). It holds nothing: each singleton's accessor creates and releases it.
#pragma once

template <class T>
class XSingleton {
 public:
  virtual ~XSingleton() = default;
};
