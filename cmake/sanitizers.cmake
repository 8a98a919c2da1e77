if(KEPLO_SANITIZE AND KEPLO_TSAN)
  message(FATAL_ERROR "KEPLO_SANITIZE and KEPLO_TSAN cannot be combined")
endif()

if(KEPLO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KEPLO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
