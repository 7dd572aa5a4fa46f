/* Keeps the shared library target non-empty; all code comes from the modules. */
int zep_so_anchor_unused;
