#include "module/numpy_arrays.h"

#include <atomic>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL uvc_ext_numpy_api
#include <numpy/arrayobject.h>

namespace nb = nanobind;

namespace uvc::bindings {

namespace {

// NumPy is imported by the first array, not by importing this module. The
// import runs without the lock (it may run any Python code); only setting
// the API table is serialised.
void ensure_numpy_api() {
    static std::atomic<bool> ready{false};
    if (ready.load(std::memory_order_acquire)) return;
    nb::module_::import_("numpy");
    static nb::ft_mutex mutex;
    nb::ft_lock_guard guard(mutex);
    if (ready.load(std::memory_order_relaxed)) return;
    if (_import_array() < 0) throw nb::python_error();
    ready.store(true, std::memory_order_release);
}

}  // namespace

nb::object array_over(const PlaneView& view, nb::handle owner) {
    ensure_numpy_api();
    npy_intp shape[3];
    npy_intp strides[3];
    for (size_t i = 0; i < view.ndim; ++i) {
        shape[i] = static_cast<npy_intp>(view.shape[i]);
        strides[i] = static_cast<npy_intp>(view.strides[i]);
    }
    // 16-bit samples are little-endian whatever the host's order; on a
    // little-endian host that is the native type, which costs no new
    // descriptor per array.
    PyArray_Descr* descr = PyArray_DescrFromType(view.element_bytes == 2 ? NPY_UINT16 : NPY_UINT8);
#if NPY_BYTE_ORDER != NPY_LITTLE_ENDIAN
    if (view.element_bytes == 2) {
        PyArray_Descr* little = PyArray_DescrNewByteorder(descr, NPY_LITTLE);
        Py_DECREF(descr);
        if (!little) throw nb::python_error();
        descr = little;
    }
#endif
    // NewFromDescr takes the reference to the descriptor.
    PyObject* array = PyArray_NewFromDescr(&PyArray_Type, descr,
                                           static_cast<int>(view.ndim), shape,
                                           view.dense ? nullptr : strides, view.data,
                                           NPY_ARRAY_WRITEABLE, nullptr);
    if (!array) throw nb::python_error();
    nb::object result = nb::steal(array);
    // SetBaseObject takes the reference to the base, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner.inc_ref().ptr()) < 0)
        throw nb::python_error();
    return result;
}

}  // namespace uvc::bindings
