# Writes OUTPUT, a C++ source holding the bytes of INPUT as kBuiltInModelCatalog.
file(READ ${INPUT} text)
file(WRITE ${OUTPUT} "namespace kotovane {\nextern const char* const kBuiltInModelCatalog;\n"
  "const char* const kBuiltInModelCatalog = R\"kotovane(${text})kotovane\";\n}\n")
