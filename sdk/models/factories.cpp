// Registration of the USB models' factories in the model table, at library load.
#include "sdk/device/model.h"
#include "sdk/models/aster_a.h"
#include "sdk/models/aster_bc.h"
#include "sdk/models/borea.h"
#include "sdk/models/dorel.h"
#include "sdk/models/fenna.h"
#include "sdk/models/filterwheel_handle.h"

namespace {

// Binds each model code to the Create function of its implementation class. The constructor makes
// the ModelSetFactory calls, and the object defined after the struct runs it during static
// initialisation, so no caller has to perform a registration step. The language does not fix the
// order of initialisation between source files, so ModelSetFactory has to work even before the
// globals of other files are constructed.
struct RegisterModels {
    RegisterModels()
    {
        ModelSetFactory("AsterA", &ImplAsterA::Create);
        ModelSetFactory("AsterB", &ImplAsterB::Create);
        ModelSetFactory("AsterC", &ImplAsterC::Create);
        ModelSetFactory("BoreaA", &ImplBoreaA::Create);
        ModelSetFactory("BoreaB", &ImplBoreaB::Create);
        ModelSetFactory("BoreaC", &ImplBoreaC::Create);
        ModelSetFactory("BoreaCV2", &ImplBoreaCV2::Create);
        ModelSetFactory("BoreaD", &ImplBoreaD::Create);
        ModelSetFactory("BoreaE", &ImplBoreaE::Create);
        ModelSetFactory("BoreaF", &ImplBoreaF::Create);
        ModelSetFactory("ElvanA", &ImplElvanA::Create);
        ModelSetFactory("ElvanAV2", &ImplElvanAV2::Create);
        ModelSetFactory("ElvanB", &ImplElvanB::Create);
        ModelSetFactory("ElvanC", &ImplElvanC::Create);
        ModelSetFactory("ElvanCV4", &ImplElvanCV4::Create);
        ModelSetFactory("CirraA", &ImplCirraA::Create);
        ModelSetFactory("CirraB", &ImplCirraB::Create);
        ModelSetFactory("DorelA", &ImplDorelA::Create);
        ModelSetFactory("DorelAV2", &ImplDorelAV2::Create);
        ModelSetFactory("DorelB", &ImplDorelB::Create);
        ModelSetFactory("DorelC", &ImplDorelC::Create);
        ModelSetFactory("DorelCV2", &ImplDorelCV2::Create);
        ModelSetFactory("DorelCV4", &ImplDorelCV4::Create);
        ModelSetFactory("DorelCV5", &ImplDorelCV5::Create);
        ModelSetFactory("FennaA", &ImplFennaA::Create);
        ModelSetFactory("FennaAV2", &ImplFennaAV2::Create);
        ModelSetFactory("FILTERWHEEL", &ImplFILTERWHEEL::Create);
    }
};
// Nothing refers to this object by name; it exists for its constructor. In a static library a
// linker may leave out an object file that nothing references, and these bindings would go with
// it.
const RegisterModels g_registerModels;

}  // namespace
