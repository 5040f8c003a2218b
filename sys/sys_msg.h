// SPDX-License-Identifier: MIT
// Every text the tool prints, but for the banner and the help lines of the
// mode table (driver/d_main.cpp): the lines that end a run (Sys_Error, on
// standard output, in Spanish as the tool has always spoken), the progress
// and trace lines and the closing prompt on standard output, and the texts
// of the lines on standard error (Sys_Report and Sys_Note put "vorlan: FILE: "
// in front of them). A text is written here once and named at its call
// sites, so that one wording serves every layer that says it.
//
// Kept as macros of string literals: the compiler checks each call's
// arguments against its format, and tests/docs_test.cpp finds them here.

#ifndef SYS_MSG_H
#define SYS_MSG_H

// Standard output: the lines the console has always shown.
#define MSG_PROMPT "Presione una tecla para continuar ...\n"
#define MSG_ENCODING "Comprimiendo %s...\n"
#define MSG_DECODING "Decomprimiendo %s...\n"
#define MSG_TEXTURE_TRACE "Texture (%s -> ,%d)\n"
#define MSG_FLAT_TRACE "Flat (%s -> ,%d)\n"

// Standard output: the line that ends a failed run.
#define MSG_UNKNOWN_MODE "Desconocido modo %s\n"
#define MSG_NO_FILE "No encuentra el archivo %s\n"
#define MSG_CANNOT_READ "No puede leer el archivo %s\n"
#define MSG_CANNOT_WRITE "No puede escribir el archivo %s\n"
#define MSG_CANNOT_CREATE "No puede crear el archivo %s\n"
#define MSG_NO_MEMORY "Memoria insuficiente\n"
#define MSG_SHORT_HEADER "Cabecera incompleta en el archivo %s\n"
#define MSG_BAD_DIRECTORY "Directorio no valido en el archivo %s\n"
#define MSG_LUMP_OUTSIDE "Lump %s fuera del archivo\n"
#define MSG_LUMP_COMPRESSED "Lump %s comprimido, use -DECODE antes\n"
#define MSG_BAD_STREAM "Lump %s comprimido no valido\n"
#define MSG_OVER_2GB "El archivo %s pasaria de 2 GB\n"
#define MSG_NAME_TOO_LONG "Nombre demasiado largo en %s: %s\n"
#define MSG_TOO_FEW_LUMPS "El archivo %s tiene %d lumps y el modo %s necesita %d\n"
#define MSG_NOT_A_MAP "El archivo %s no es un mapa (la entrada %d es %s, no %s)\n"
#define MSG_NOT_A_MAP_TAKE                                                                         \
    "El archivo %s no es un mapa (la entrada %d es %s, no %s); saque uno con -%s\n"
#define MSG_MANY_MAPS                                                                              \
    "El archivo %s tiene mas de un mapa (la entrada %d es %s); saque uno con -%s\n"
#define MSG_PC_MAP "El archivo %s tiene un mapa de PC Doom, use -PC2PSX antes\n"
#define MSG_PSX_MAP                                                                                \
    "El archivo %s ya tiene un mapa de PSX (la entrada 11 es LEAFS), use -LEAFS o -PSX2PC\n"
#define MSG_FINAL_MAP                                                                              \
    "El archivo %s tiene un mapa de PSX Final Doom, no de PSX Doom: use -FINAL2DOOM\n"
#define MSG_DOOM_MAP                                                                               \
    "El archivo %s tiene un mapa de PSX Doom, no de PSX Final Doom: use -DOOM2FINAL\n"
#define MSG_NO_SUCH_MAP "El archivo %s no tiene el mapa %s; sus mapas: %s\n"
#define MSG_NO_OUTPUT "El modo %s no escribe archivos, MAPOUT debe ser -\n"
#define MSG_OUTPUT_IS_INPUT                                                                        \
    "El archivo %s es MAPIN: el modo %s no escribe un mapa, MAPOUT debe ser otro\n"
#define MSG_NOT_WHOLE_RECORDS "Lump %s de %d bytes no es de registros enteros de %d bytes\n"
#define MSG_INDEX_OUT_OF_RANGE "Lump %s: el registro %d usa un indice fuera de rango\n"
#define MSG_NODE_TWICE "Lump %s: el nodo %d se alcanza mas de una vez\n"
#define MSG_SUBSECTOR_TWICE "Lump %s: el subsector %d se alcanza mas de una vez\n"
#define MSG_NODE_UNREACHED "Lump %s: el nodo %d no se alcanza desde la raiz\n"
#define MSG_NO_NODES "Lump %s vacio con %d subsectores\n"
#define MSG_TOO_MANY_VERTEXES "El mapa tiene %d vertices, mas de %d\n"
#define MSG_WOULD_HAVE_VERTEXES "El mapa tendria %d vertices, mas de %d\n"
#define MSG_NO_LINEDEFS "El mapa no tiene LINEDEFS\n"
#define MSG_ONE_POINT "Los LINEDEFS del mapa no pasan de un punto\n"

// Standard error, behind "vorlan: FILE: ": why a run ended, where the
// line on standard output does not say it all.
#define MSG_REASON "%s\n"
#define MSG_DIRECTORY_OUTSIDE "%d entradas en el byte %d, en un archivo de %lld bytes\n"
#define MSG_ENTRY_OUTSIDE "entrada %d (%s): bytes %lld a %lld, en un archivo de %lld bytes\n"
#define MSG_ENTRY "entrada %d (%s)\n"
#define MSG_ENTRY_WHY "entrada %d (%s): %s\n"
#define MSG_NAME_LINE "linea %d: un nombre de mas de 8 caracteres\n"
#define MSG_PC_MAP_HINT "tiene un mapa de PC Doom, use -PC2PSX antes\n"
#define MSG_LATER_MODE "%s\n"
#define MSG_MODES "los modos son %s; vorlan --help los explica\n"

// Reasons behind MSG_REASON and MSG_ENTRY_WHY that are the tool's own.
#define MSG_NOT_REGULAR "no es un archivo normal"
#define MSG_UNKNOWN_ERROR "error desconocido"
#define MSG_FILE_ENDS_EARLY "el archivo termina antes de los bytes que da su directorio"
#define MSG_STREAM_TRUNCATED "su flujo no termina dentro de los bytes que da su entrada"
#define MSG_STREAM_DISTANCE "un codigo de su flujo apunta antes del inicio del lump"
#define MSG_STREAM_TOO_LONG "su flujo da mas bytes que su tamano en el directorio"
#define MSG_STREAM_SIZE "su flujo da %d bytes, su tamano en el directorio es %d"

// Why the console report left the names unchecked (MSG_CONSOLE_UNCHECKED).
#define MSG_NAMES_ABSENT "no encuentra %s"
#define MSG_NAMES_UNREADABLE "no puede leer %s"
#define MSG_NAMES_TOO_LONG "nombre demasiado largo en %s, linea %d: %s"

// Standard error, behind "vorlan: FILE: ": what a finished run reports
// about the map it read or wrote.
#define MSG_GL_LEFT_OUT                                                                            \
    "Sin los %d lumps GL_ de detras de BLOCKMAP: la consola lee la entrada 11 como LEAFS\n"
#define MSG_DEGENERATE                                                                             \
    "%d subsectores sin region (vacia o de menos de una unidad): su hoja son sus segs\n"
#define MSG_SPLIT                                                                                  \
    "%d subsectores partidos para que ninguna hoja pase de %d lados, %d nodos nuevos\n"
#define MSG_LEAVES_OVER                                                                            \
    "Aviso: %d hojas de mas de %d lados que no se pueden partir: la consola se para al "           \
    "recortarlas\n"
#define MSG_LUMP_TOO_BIG "Aviso: el lump %s ocupa %d bytes, la consola solo carga %d\n"
#define MSG_ROUNDED "%d vertices con fraccion, redondeados a la unidad mas cercana\n"
#define MSG_SECTOR_FIELDS                                                                          \
    "%d sectores con flags o vol distintos de cero, que un mapa de PC no guarda\n"
#define MSG_LEAFS_READ                                                                             \
    "Aviso: LEAFS tiene %d hojas legibles para %d subsectores, las demas quedan en negro\n"
#define MSG_LAST_MARKER                                                                            \
    "el mapa %s esta %d veces; se toma el ultimo, la entrada %d, como los motores\n"
#define MSG_NAMES_MISSING "%d busquedas de %s nombres que %s no tiene, que quedan como %d: %s\n"
#define MSG_NAMES_CASE                                                                             \
    "%s los tiene con otras mayusculas (la busqueda las distingue, la consola no): %d nombres: "   \
    "%s\n"
#define MSG_CONSOLE_BIG "Consola: %d lumps de mas de %d bytes, que no carga: %s\n"
#define MSG_CONSOLE_UNKNOWN "Consola: %d cosas de tipos que no tiene (Unknown doomednum): %s\n"
#define MSG_CONSOLE_TYPE64                                                                         \
    "Consola: %d cosas de tipo 64, alli una decoracion colgante y no un Arch-vile: %s\n"
#define MSG_CONSOLE_BLEND                                                                          \
    "Consola: %d cosas con los bits de opciones 0x20, 0x40 o 0x80, que alli las dibujan "          \
    "mezcladas: %s\n"
#define MSG_CONSOLE_VERTEXES                                                                       \
    "Consola: %d vertices, mas de los %d que alcanza un indice de 16 bits\n"
#define MSG_CONSOLE_WALLS "Consola: %d texturas de pared que TEXTURES.txt no tiene: %s\n"
#define MSG_CONSOLE_FLATS "Consola: %d planos que FLATS.txt no tiene: %s\n"
#define MSG_CONSOLE_SKIES "Consola: %d cielos que TEXTURES.txt no tiene: %s\n"
#define MSG_CONSOLE_WALL_NUMBERS                                                                   \
    "Consola: %d numeros de textura de pared desde el final de TEXTURES.txt, que tiene %d: %s\n"
#define MSG_CONSOLE_FLAT_NUMBERS                                                                   \
    "Consola: %d numeros de plano desde el final de FLATS.txt, que tiene %d: %s\n"
#define MSG_CONSOLE_UNCHECKED "Consola: sin comprobar texturas, planos ni cielos: %s\n"
#define MSG_CONSOLE_HEAP                                                                           \
    "Consola: el archivo ocupa %lld bytes, el %lld por ciento de su monton de %d, que tambien "    \
    "guarda los datos del nivel\n"
#define MSG_CONSOLE_HEAP_ENCODE                                                                    \
    "Consola: el archivo ocupa %lld bytes, el %lld por ciento de su monton de %d, que tambien "    \
    "guarda los datos del nivel; con -ENCODE ocuparia %lld, el %lld por ciento: use -ENCODE\n"
#define MSG_CONSOLE_UNREAD "Consola: no puede leer el archivo escrito para el informe\n"
#define MSG_MOUNTED "no se puede reemplazar (montado): la salida se copio en el\n"
#define MSG_INCOMPLETE "quedo incompleto; la salida entera esta en %s\n"

// Standard error, behind "vorlan: FILE: ": -TEST's count and the summaries
// of batch mode, each in its mode's own terms.
#define MSG_CHECKED "%d lumps comprimidos comprobados, %d malos, %lld ms\n"
#define MSG_NOT_CHECKED "sin comprobar, %lld ms\n"
#define MSG_NOT_WRITTEN "sin escribir, %lld ms\n"
#define MSG_NOTHING_WRITTEN "nada escrito, %lld ms\n"
#define MSG_SUM_CODEC                                                                              \
    "escrito: %d lumps, %lld bytes de entrada, %lld de salida, razon %lld.%03lld, %lld ms\n"
#define MSG_SUM_RECORDS                                                                            \
    "escrito: %lld registros convertidos, %lld busquedas, %lld sin nombre, %lld ms\n"
#define MSG_SUM_LEAFS "escrito: %d hojas, %d vertices anadidos, %lld ms\n"
#define MSG_SUM_PC_MAP "escrito: un mapa de PC de %d lumps, %d vertices redondeados, %lld ms\n"
#define MSG_SUM_PNG "escrito: una imagen de %d por %d pixeles, %lld bytes, %lld ms\n"
#define MSG_SUM_EXTRACT "escrito: el mapa %s, %d lumps, %lld ms\n"

#endif
